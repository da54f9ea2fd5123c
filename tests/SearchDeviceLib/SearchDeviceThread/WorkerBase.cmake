# The worker base: set-up, the receive loop's buffer rules, the stop, a failed set-up and the
# last-record lock, with a recording worker on loopback, inside a namespace of its own.
nasscout_add_gtest_net(worker_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SearchDeviceThreadTest.cpp
  LIBS SearchDeviceStatic
  TIMEOUT 120)
