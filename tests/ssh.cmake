# SSH session and remote commands, against a real sshd on 127.0.0.1 (needs root and
# openssh-server; each test process starts its own server with a throwaway account).

# The sshd fixture, for any test that needs an SSH peer. Under Wine it is the client of
# kelti-test-sshd's control port, and sshd stays a Linux program.
if(WIN32)
  add_library(kelti_sshd_fixture STATIC support/sshd_server_remote.cpp support/sshd_log_wait.cpp)
  target_link_libraries(kelti_sshd_fixture PUBLIC kelti_core nlohmann_json::nlohmann_json)
else()
  add_library(kelti_sshd_fixture STATIC support/sshd_server.cpp support/sshd_log_wait.cpp)
  target_link_libraries(kelti_sshd_fixture PUBLIC Threads::Threads kelti_spawn kelti_test_support)

  # The same server for scripts and for the Windows tests: prints its details as JSON,
  # serves until stdin ends.
  add_executable(kelti-test-sshd support/sshd_main.cpp)
  target_include_directories(kelti-test-sshd PRIVATE ${ASIO_INCLUDE_DIR})
  target_compile_definitions(kelti-test-sshd PRIVATE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(kelti-test-sshd PRIVATE kelti_sshd_fixture nlohmann_json::nlohmann_json)
endif()
target_include_directories(kelti_sshd_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(ssh_tests
  support/ssh_fixture.cpp
  ssh_connect_test.cpp
  ssh_host_key_test.cpp
  ssh_remote_command_test.cpp
  ssh_parts_test.cpp
  support/tcp_peer.cpp)
if(NOT WIN32)
  # Started as nmcli by a scan: lists the descriptors it inherited.
  add_executable(list_descriptors support/list_descriptors.cpp)
  add_dependencies(ssh_tests list_descriptors)
  target_compile_definitions(ssh_tests PRIVATE
    KELTI_LIST_DESCRIPTORS_PATH="$<TARGET_FILE:list_descriptors>")
endif()
# The tests of ssh/ itself read the library's error codes.
target_link_libraries(ssh_tests PRIVATE kelti_core kelti::libssh2 kelti_sshd_fixture
                                        kelti_test_support GTest::gtest_main)
# Generous: one case waits out the real 30 s handshake bound, slower under sanitizers.
kelti_add_gtest(ssh_tests LABEL ssh TIMEOUT 180)

# The 256 MiB output bound: a real quarter gigabyte through the channel, minutes under the
# sanitizers (and under Wine). Not among the thread sanitizer's labels.
if(NOT WIN32)
  add_executable(ssh_output_limit_tests support/ssh_fixture.cpp ssh_output_limit_test.cpp)
  target_link_libraries(ssh_output_limit_tests PRIVATE kelti_core kelti_sshd_fixture
                                                       kelti_test_support GTest::gtest_main)
  kelti_add_gtest(ssh_output_limit_tests LABEL ssh-bulk TIMEOUT 900)
endif()
