# The address reader, and socket_send_message against real loopback peers. Also run under ThreadSanitizer.
add_executable(tcp_tests tcp_exchange_test.cpp net_address_test.cpp support/tcp_peer.cpp)
target_link_libraries(tcp_tests PRIVATE kelti_core kelti_test_support GTest::gtest_main)
kelti_add_gtest(tcp_tests LABEL tcp)

# The router's two transports end to end, through kelti-bridge and a real sshd (needs
# root and openssh-server, as the SSH tests do).
if(TARGET kelti_sshd_fixture AND NOT WIN32)
  add_executable(tcp_relay_tests tcp_relay_test.cpp support/tcp_peer.cpp)
  target_link_libraries(tcp_relay_tests PRIVATE kelti_sshd_fixture kelti_test_support
                                                GTest::gtest_main)
  add_dependencies(tcp_relay_tests kelti-bridge)
  kelti_add_gtest(tcp_relay_tests LABEL tcp TIMEOUT 120)
endif()
