# The broadcast answer grammar, fed whole datagrams; seeded from the parser's fixtures.
include(${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cmake)

nasscout_add_fuzzer(broadcast_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/broadcast_fuzz.cpp
  SEEDS ${PROJECT_SOURCE_DIR}/tests/SearchDeviceLib/SearchDeviceThread/fixtures/broadcast
  LIBS SearchDeviceStatic)
