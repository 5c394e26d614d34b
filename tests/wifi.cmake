# The Wi-Fi scan: the listing parsers on captured listings, each platform's facility with a
# stand-in tool, and the two commands through kelti-bridge.
add_executable(wifi_tests wifi_scan_test.cpp)
target_link_libraries(wifi_tests PRIVATE kelti_core kelti_test_support GTest::gtest_main)
if(NOT WIN32)
  # Started as nmcli by a scan: lists the descriptors it inherited.
  add_dependencies(wifi_tests list_descriptors)
  target_compile_definitions(wifi_tests PRIVATE
    KELTI_LIST_DESCRIPTORS_PATH="$<TARGET_FILE:list_descriptors>")
endif()
if(WIN32)
  # netsh.exe for the tests: prints a captured listing in the console's code page.
  add_executable(netsh-stand-in fixtures/wifi/netsh/netsh_stand_in.cpp)
  target_compile_definitions(wifi_tests PRIVATE
    KELTI_NETSH_STAND_IN="$<TARGET_FILE:netsh-stand-in>")
  add_dependencies(wifi_tests netsh-stand-in)
endif()
kelti_add_gtest(wifi_tests LABEL wifi)
