# The user's own files: owner-only folders and files on each system (under Wine for Windows),
# and what happens when the system refuses a mode.
add_executable(files_tests private_file_test.cpp)
target_link_libraries(files_tests PRIVATE kelti_files kelti_test_support GTest::gtest_main)
if(WIN32)
  target_link_libraries(files_tests PRIVATE advapi32)
endif()
kelti_add_gtest(files_tests LABEL files)
