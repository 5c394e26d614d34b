# The connection check: which network the laptop has joined (the two tools' lists on
# captured samples, each platform's reader with a stand-in tool), and check_connection
# against a real sshd and scripted peers on loopback (needs root and openssh-server, as the
# SSH tests do).
add_executable(wifi_joined_tests wifi_joined_test.cpp)
target_link_libraries(wifi_joined_tests PRIVATE kelti_core kelti_test_support GTest::gtest_main)

add_executable(connection_check_tests connection_check_test.cpp support/tcp_peer.cpp)
target_link_libraries(connection_check_tests PRIVATE kelti_core kelti_sshd_fixture
                                                     kelti_test_support GTest::gtest_main)

if(WIN32)
  # netsh.exe for the tests (tests/wifi.cmake): prints a captured list in the console's code
  # page.
  foreach(target wifi_joined_tests connection_check_tests)
    target_compile_definitions(${target} PRIVATE
      KELTI_NETSH_STAND_IN="$<TARGET_FILE:netsh-stand-in>")
    add_dependencies(${target} netsh-stand-in)
  endforeach()
endif()
kelti_add_gtest(wifi_joined_tests LABEL wifi)
kelti_add_gtest(connection_check_tests LABEL check TIMEOUT 120)
