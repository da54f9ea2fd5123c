# The unicast targets: the list and the paced sweep, with stand-in workers. Opens no socket.
nasscout_add_unit_test(targets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SearchDeviceTargetsTest.cpp
  LIBS SearchDeviceStatic)
