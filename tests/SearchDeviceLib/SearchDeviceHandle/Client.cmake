# The search client and the entry points. The workers are real and bind sockets, so both
# binaries run inside a namespace of their own, on the made-up LAN of with-test-lan.
# Workers are never destroyed; sanitizer builds are told so (shared with the end-to-end tests).
set(NASSCOUT_WORKER_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/workers-never-freed.supp
  CACHE INTERNAL "LeakSanitizer suppressions for the never-destroyed discovery workers")

add_library(client_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/ClientTestSupport.cpp)
# It flushes the library's log before reading it back.
target_link_libraries(client_test_support PRIVATE SearchDeviceStatic nasscout_private)
# The socket helpers and the default probe are shared with the workers' tests.
target_include_directories(client_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)

foreach(test SearchDeviceClientTest SearchDeviceOptTest)
  add_executable(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
  target_link_libraries(${test} PRIVATE SearchDeviceStatic client_test_support
    GTest::gtest GTest::gmock GTest::gtest_main nasscout_private)
  nasscout_add_net_test(${test}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-test-lan $<TARGET_FILE:${test}> TIMEOUT 120)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    LSAN_OPTIONS=suppressions=${NASSCOUT_WORKER_LSAN_SUPPRESSIONS})
endforeach()

# search_dll_exit waits for a running callback, and none runs after it. One test, one library
# start, in a namespace of its own.
add_executable(ExitTest ${CMAKE_CURRENT_LIST_DIR}/ExitTest.cpp)
target_link_libraries(ExitTest PRIVATE SearchDeviceStatic GTest::gtest GTest::gtest_main
  nasscout_private)
nasscout_add_net_test(ExitTest COMMAND $<TARGET_FILE:ExitTest> TIMEOUT 60)
set_property(TEST ExitTest APPEND PROPERTY ENVIRONMENT
  LSAN_OPTIONS=suppressions=${NASSCOUT_WORKER_LSAN_SUPPRESSIONS})
