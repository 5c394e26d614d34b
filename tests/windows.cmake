# The golden table: kelti-bridge for Linux and kelti-bridge.exe for Windows (under Wine)
# answer the same calls against the same peers. A Linux program, run by
# tests/windows/run-wine-tests after the cross build; not a CTest test of its own.
if(NOT WIN32 AND NOT KELTI_SANITIZE AND TARGET kelti_sshd_fixture)
  add_executable(bridge_golden_test windows/bridge_golden_test.cpp support/tcp_peer.cpp)
  target_link_libraries(bridge_golden_test PRIVATE kelti_sshd_fixture kelti_test_support
                                                   GTest::gtest_main)
endif()

# The streams through which Edge reads the console's origin (Windows only, run under Wine).
if(WIN32)
  add_executable(read_only_stream_test windows/read_only_stream_test.cpp)
  target_link_libraries(read_only_stream_test PRIVATE kelti_edge_streams GTest::gtest_main)
  kelti_add_gtest(read_only_stream_test LABEL shell)

  add_executable(wide_text_test windows/wide_text_test.cpp)
  target_link_libraries(wide_text_test PRIVATE kelti_edge_streams GTest::gtest_main)
  kelti_add_gtest(wide_text_test LABEL shell)
endif()

# The stand-in WebView2 that the windowed programs' tests under Wine load (mingw only).
if(MINGW AND KELTI_BUILD_APP AND KELTI_WEBVIEW2_INCLUDE_DIR)
  add_subdirectory(windows/webview2_standin ${CMAKE_BINARY_DIR}/webview2-standin-build)
endif()
