# SSH session and remote commands, against a real sshd on 127.0.0.1 (needs root and
# openssh-server; each test process starts its own server with a throwaway account).

# The sshd fixture, for any test that needs an SSH peer.
add_library(kelti_sshd_fixture STATIC support/sshd_server.cpp)
target_include_directories(kelti_sshd_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

# The same server for scripts: prints its details as JSON, serves until stdin ends.
add_executable(kelti-test-sshd support/sshd_main.cpp)
target_link_libraries(kelti-test-sshd PRIVATE kelti_sshd_fixture nlohmann_json::nlohmann_json)

add_executable(ssh_tests
  ssh_fixture.cpp
  ssh_connect_test.cpp
  ssh_host_key_test.cpp
  ssh_remote_command_test.cpp
  ssh_parts_test.cpp)
# Started as nmcli by a scan: lists the descriptors it inherited.
add_executable(list_descriptors support/list_descriptors.cpp)
add_dependencies(ssh_tests list_descriptors)
target_compile_definitions(ssh_tests PRIVATE
  KELTI_LIST_DESCRIPTORS_PATH="$<TARGET_FILE:list_descriptors>")
target_link_libraries(ssh_tests PRIVATE kelti_core kelti_sshd_fixture kelti_test_support
                                        GTest::gtest_main)
# Generous: one case waits out the real 30 s handshake bound, slower under sanitizers.
gtest_discover_tests(ssh_tests PROPERTIES LABELS "ssh" TIMEOUT 180 DISCOVERY_TIMEOUT 30)

# The 256 MiB output bound: a real quarter gigabyte through the channel, minutes under the
# sanitizers. Not among the thread sanitizer's labels.
add_executable(ssh_output_limit_tests ssh_fixture.cpp ssh_output_limit_test.cpp)
target_link_libraries(ssh_output_limit_tests PRIVATE kelti_core kelti_sshd_fixture
                                                     kelti_test_support GTest::gtest_main)
gtest_discover_tests(ssh_output_limit_tests PROPERTIES LABELS "ssh-bulk" TIMEOUT 900
                                                       DISCOVERY_TIMEOUT 30)
