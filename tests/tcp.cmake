# socket_send_message against real loopback peers. Also run under ThreadSanitizer.
add_executable(tcp_tests tcp_exchange_test.cpp tcp_peer.cpp)
target_link_libraries(tcp_tests PRIVATE kelti_core kelti_test_support GTest::gtest_main)
gtest_discover_tests(tcp_tests PROPERTIES LABELS "tcp" DISCOVERY_TIMEOUT 30)

# The router's two transports end to end, through kelti-bridge and a real sshd (needs
# root and openssh-server, as the SSH tests do).
if(TARGET kelti_sshd_fixture)
  add_executable(tcp_relay_tests tcp_relay_test.cpp tcp_peer.cpp)
  target_link_libraries(tcp_relay_tests PRIVATE kelti_sshd_fixture kelti_test_support
                                                GTest::gtest_main)
  add_dependencies(tcp_relay_tests kelti-bridge)
  gtest_discover_tests(tcp_relay_tests PROPERTIES LABELS "tcp" TIMEOUT 120
                                                  DISCOVERY_TIMEOUT 30)
endif()
