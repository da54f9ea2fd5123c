# The SSDP-style grammar's fuzz target, seeded with the parser's datagram fixtures.
set(NASSCOUT_SSDP_SEEDS ${PROJECT_SOURCE_DIR}/tests/SearchDeviceLib/SearchDeviceThread/fixtures/ssdp
  ${PROJECT_SOURCE_DIR}/tests/SearchDeviceLib/SearchDeviceThread/fixtures/ssdp/variants)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cmake AND
   (NASSCOUT_FUZZ OR EXISTS ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp))
  include(${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cmake)
  nasscout_add_fuzzer(ssdp_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssdp_fuzz.cpp
    SEEDS ${NASSCOUT_SSDP_SEEDS}
    LIBS SearchDeviceStatic)
endif()
