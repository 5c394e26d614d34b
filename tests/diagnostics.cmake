# The diagnostic log: memory and file bounds, rotation, the page's reading of it, the support
# file's host keys; and, against a real sshd, that no password reaches the log or the
# support file.
add_executable(diagnostics_tests diagnostics_test.cpp)
target_link_libraries(diagnostics_tests PRIVATE kelti_core kelti_test_support GTest::gtest_main)
kelti_add_gtest(diagnostics_tests LABEL diagnostics)

if(NOT WIN32)
  add_executable(diagnostics_secrets_tests support/ssh_fixture.cpp diagnostics_secrets_test.cpp)
  target_link_libraries(diagnostics_secrets_tests PRIVATE kelti_core kelti_sshd_fixture
                                                          kelti_test_support GTest::gtest_main)
  kelti_add_gtest(diagnostics_secrets_tests LABEL ssh)
endif()
