# The window: its definition MainWindow.ui (compiled by uic) and its loader, the controller that
# drives it and the application delegate. A static library, so that the program and its tests
# share it.
add_library(NasScoutUi STATIC
  Controller.cpp Controller.h MainWindow.ui
  WindowDefinition.cpp WindowDefinition.h
  BrokerDialog.cpp BrokerDialog.h
  DeviceAddress.cpp DeviceAddress.h
  DeviceRows.cpp DeviceRows.h
  DeviceListModel.cpp DeviceListModel.h
  AddedAddresses.cpp AddedAddresses.h
  DisplayText.cpp DisplayText.h
  ElidingButton.cpp ElidingButton.h
  ColumnChooser.cpp ColumnChooser.h
  DesktopNotifier.cpp DesktopNotifier.h
  DeviceFilter.cpp DeviceFilter.h
  MacResolver.cpp MacResolver.h
  SeenTime.cpp SeenTime.h
  DetailsPane.cpp DetailsPane.h
  DeviceActions.cpp DeviceActions.h
  DeviceDetails.cpp DeviceDetails.h
  ListExport.cpp ListExport.h
  LiveList.cpp LiveList.h
  RememberedList.cpp RememberedList.h
  OtherStorageList.cpp OtherStorageList.h
  RemoteList.cpp RemoteList.h
  ReportDialog.cpp ReportDialog.h
  SearchReport.cpp SearchReport.h
  StatusLine.cpp StatusLine.h
  WindowFeatures.cpp WindowFeatures.h
  WindowSettings.cpp WindowSettings.h
  ${CMAKE_CURRENT_SOURCE_DIR}/../AppDelegate.cpp ${CMAKE_CURRENT_SOURCE_DIR}/../AppDelegate.h)
set_target_properties(NasScoutUi PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(NasScoutUi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..
  # The walk over the local IPv4 addresses; header-only.
  PRIVATE ${PROJECT_SOURCE_DIR}/SearchDeviceLib/Common)
# The export formats, the devices found before, the search report and the added addresses are
# the command-line finder's too.
target_link_libraries(NasScoutUi PUBLIC NasScoutLanguage DeviceRegistry SearchDiagnostics
  SearchTargets DeviceText Qt6::Widgets PRIVATE Qt6::DBus nasscout_mqtt AllStorage nasscout_private)
