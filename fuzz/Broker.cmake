# The broker layer over arbitrary bytes: published messages into the inventory of every site's
# devices, and broker URLs; and the --target texts. Seeded with good, hostile and cut inputs.
include(${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cmake)

nasscout_add_fuzzer(mqtt_payload_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_payload_fuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/mqtt_payload
  LIBS nasscout_mqtt)

nasscout_add_fuzzer(mqtt_url_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mqtt_url_fuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/mqtt_url
  LIBS nasscout_mqtt)

nasscout_add_fuzzer(target_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/target_fuzz.cpp
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/target
  LIBS SearchTargets)
