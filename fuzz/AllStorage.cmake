# The all-storage layer's readers of what boxes send: WS-Discovery messages, DNS-SD TXT
# records and UPnP device descriptions; seeded with real-shaped messages and their quirks.
include(${CMAKE_CURRENT_LIST_DIR}/FuzzTarget.cmake)

foreach(target wsd dnssd_txt description)
  string(REPLACE "_" "-" seeds ${target})
  nasscout_add_fuzzer(${target}_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}_fuzz.cpp
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/${seeds}
    LIBS AllStorage)
endforeach()
