# Text handling shared by the commands: the UTF-8 checks and decode, the system's words,
# the limits named in rejection texts.
add_executable(text_tests utf8_test.cpp system_text_test.cpp quantity_text_test.cpp
                          log_text_test.cpp)
target_link_libraries(text_tests PRIVATE kelti_core GTest::gtest_main)
kelti_add_gtest(text_tests LABEL text)
