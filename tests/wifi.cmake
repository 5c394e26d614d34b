# The Wi-Fi scan: listing parsers on captured listings, the nmcli facility with a
# stand-in tool, and the two commands through kelti-bridge.
if(NOT WIN32)
  add_executable(wifi_tests wifi_scan_test.cpp)
  target_link_libraries(wifi_tests PRIVATE kelti_core kelti_test_support GTest::gtest_main)
  gtest_discover_tests(wifi_tests PROPERTIES LABELS "wifi" DISCOVERY_TIMEOUT 30)
endif()
