# The SSDP-style workers: the grammar (fixture pairs and tables), the duplicate rule and log lines
# without a socket, and the workers on real sockets inside a network namespace of their own.
set(NASSCOUT_SSDP_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/ssdp)

nasscout_add_unit_test(SsdpParserTest
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SsdpParserTest.cpp
  LIBS SearchDeviceStatic)
target_compile_definitions(SsdpParserTest PRIVATE
  NASSCOUT_SSDP_FIXTURES="${NASSCOUT_SSDP_FIXTURES}")

nasscout_add_unit_test(SsdpWorkerTest
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SsdpWorkerTest.cpp
  LIBS SearchDeviceStatic)

nasscout_add_gtest_net(SsdpNetTest
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SsdpNetTest.cpp
  LIBS SearchDeviceStatic
  TIMEOUT 120)
# The socket helpers and the callback's overlap watch are shared with other tests.
foreach(test SsdpWorkerTest SsdpNetTest)
  target_include_directories(${test} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endforeach()
