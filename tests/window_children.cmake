# What the real window's child processes inherit: only the standard streams, whatever the
# program itself was started with.
if(KELTI_BUILD_APP AND NOT WIN32)
  add_test(NAME window_children_inherit_no_descriptors
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/window/window_children.sh
            $<TARGET_FILE:kelti-tool-probe> $<TARGET_FILE:list_descriptors>
            ${CMAKE_BINARY_DIR}/window-children)
  set_tests_properties(window_children_inherit_no_descriptors PROPERTIES
    LABELS "window" TIMEOUT 180 RUN_SERIAL TRUE)
endif()
