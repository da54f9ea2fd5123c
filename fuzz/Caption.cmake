# The caption file reader over arbitrary bytes; seeded with the shipped caption files and a few
# documents with the reader's quirks (stray KEYs, prefixes, a cut, entities).
include(${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cmake)

if(NASSCOUT_LIBFUZZER)
  target_compile_options(NasScoutLanguage PRIVATE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

nasscout_add_fuzzer(caption_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/caption_fuzz.cpp
  SEEDS ${PROJECT_SOURCE_DIR}/NasScout/resources ${CMAKE_CURRENT_LIST_DIR}/seeds/caption
  LIBS NasScoutLanguage)
