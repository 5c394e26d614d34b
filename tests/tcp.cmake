# socket_send_message against real loopback peers. Also run under ThreadSanitizer.
add_executable(tcp_tests tcp_exchange_test.cpp tcp_peer.cpp)
target_link_libraries(tcp_tests PRIVATE kelti_core kelti_test_support GTest::gtest_main)
gtest_discover_tests(tcp_tests PROPERTIES LABELS "tcp;tsan" DISCOVERY_TIMEOUT 30)
