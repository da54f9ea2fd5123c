# The remembered devices' file and the kernel's neighbour table over arbitrary bytes; seeded
# with a whole and a damaged file, and with the neighbour table fixtures.
include(${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cmake)

nasscout_add_fuzzer(remembered_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remembered_fuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/remembered
  LIBS DeviceRecall)

nasscout_add_fuzzer(neighbour_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/neighbour_fuzz.cpp
  SEEDS ${PROJECT_SOURCE_DIR}/tests/searchlib/neighbour-table
  LIBS DeviceRecall)
