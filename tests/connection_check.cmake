# Which network the laptop has joined: the two tools' lists on captured samples, and each
# platform's reader with a stand-in tool.
add_executable(wifi_joined_tests wifi_joined_test.cpp)
target_link_libraries(wifi_joined_tests PRIVATE kelti_core kelti_test_support GTest::gtest_main)
if(WIN32)
  # netsh.exe for the tests (tests/wifi.cmake): prints a captured list in the console's code
  # page.
  target_compile_definitions(wifi_joined_tests PRIVATE
    KELTI_NETSH_STAND_IN="$<TARGET_FILE:netsh-stand-in>")
  add_dependencies(wifi_joined_tests netsh-stand-in)
endif()
kelti_add_gtest(wifi_joined_tests LABEL wifi)
