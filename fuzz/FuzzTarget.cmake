# nasscout_add_fuzzer(NAME SOURCES... SEEDS dir...): one fuzz target per parser.
#
# With -DNASSCOUT_FUZZ=ON under clang the target links libFuzzer with ASan and UBSan, the
# whole build gets the coverage instrumentation and the sanitizers, and CTest runs the seeds
# once (-runs=0). Otherwise the target is built with replay_main.cpp and CTest replays the seeds
# through it, so every seed runs in every build.
include_guard(GLOBAL)

set(NASSCOUT_LIBFUZZER OFF)
if(NASSCOUT_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(NASSCOUT_LIBFUZZER ON)
    set(NASSCOUT_LIBFUZZER_BUILD ON CACHE INTERNAL "the fuzz targets link libFuzzer")
    # Every target of this build, the library included, gets coverage and the sanitizers, so
    # that the library's objects link everywhere they are used. The sanitizer runtimes come
    # with the executables; a shared library leaves their symbols to them.
    # -fno-sanitize-recover: undefined behaviour ends the run like any other finding, instead
    # of a report the fuzzer carries on past.
    target_compile_options(nasscout_private INTERFACE
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    target_link_options(nasscout_private INTERFACE -fsanitize=fuzzer-no-link,address,undefined
      $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-Wl,-z,undefs>)
  else()
    message(WARNING "NASSCOUT_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++); "
                    "building the fuzz targets as seed replays")
  endif()
endif()

# Every fuzz target of the build with its seed folders, one line each ("NAME<TAB>SEED..."), for
# scripts/fuzz; written into fuzz/fuzzers.txt of the build directory, whose target 'fuzzers'
# builds them all.
define_property(GLOBAL PROPERTY NASSCOUT_FUZZERS BRIEF_DOCS "fuzz targets" FULL_DOCS "fuzz targets")
define_property(GLOBAL PROPERTY NASSCOUT_FUZZER_LINES BRIEF_DOCS "fuzz seeds" FULL_DOCS "fuzz seeds")

function(nasscout_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SEEDS;LIBS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY NASSCOUT_FUZZERS ${name})
  string(REPLACE ";" "\t" seeds "${ARG_SEEDS}")
  set_property(GLOBAL APPEND_STRING PROPERTY NASSCOUT_FUZZER_LINES "${name}\t${seeds}\n")
  if(NASSCOUT_LIBFUZZER)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(test ${name}_seeds)
    add_test(NAME ${test} COMMAND ${name} -runs=0 ${ARG_SEEDS})
  else()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    set(test ${name}_replay)
    add_test(NAME ${test} COMMAND ${name} ${ARG_SEEDS})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} nasscout_private)
  set_tests_properties(${test} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
