# The broadcast worker: its answer grammar (no sockets), its receive rules and duplicate rule
# driven without a socket, and its real socket on port 67 inside a namespace of its own.
set(_broadcast_dir ${CMAKE_CURRENT_LIST_DIR})

nasscout_add_unit_test(broadcast_parser_test
  SOURCES ${_broadcast_dir}/BroadcastParserTest.cpp
  LIBS SearchDeviceStatic)
target_compile_definitions(broadcast_parser_test PRIVATE
  BROADCAST_FIXTURE_DIR="${_broadcast_dir}/fixtures/broadcast")

# Receive rules and the duplicate rule, datagrams handed to the worker directly: no socket.
nasscout_add_unit_test(broadcast_worker_test
  SOURCES ${_broadcast_dir}/SearchDeviceBroadcastThreadTest.cpp
  LIBS SearchDeviceStatic)
target_include_directories(broadcast_worker_test PRIVATE ${_broadcast_dir})

# The real socket on port 67, inside a namespace of its own where the limited broadcast loops
# back over lo.
add_executable(broadcast_worker_net_test ${_broadcast_dir}/SearchDeviceBroadcastThreadNetTest.cpp)
target_link_libraries(broadcast_worker_net_test PRIVATE SearchDeviceStatic
  GTest::gtest GTest::gmock GTest::gtest_main nasscout_private)
target_include_directories(broadcast_worker_net_test PRIVATE ${_broadcast_dir}
  ${PROJECT_SOURCE_DIR}/tests/support)
nasscout_add_net_test(broadcast_worker_net_test
  COMMAND ${_broadcast_dir}/with-broadcast-route $<TARGET_FILE:broadcast_worker_net_test>
  TIMEOUT 120)
