# The record hand-off: log lines, the 240-byte copy, the port, one callback at a time. Opens no
# socket.
nasscout_add_unit_test(handoff_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HandOffTest.cpp
  LIBS SearchDeviceStatic)
target_include_directories(handoff_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tests/SearchDeviceLib/SearchDeviceThread)
