# What the window's helper in the web process does with an answer, without WebKit.
add_executable(page_extension_tests page_extension_test.cpp)
target_link_libraries(page_extension_tests PRIVATE kelti_page_extension kelti_page_link
                                                   GTest::gtest_main)
kelti_add_gtest(page_extension_tests LABEL shell)
