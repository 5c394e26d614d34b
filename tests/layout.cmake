# The native host's folders keep to their layers (tests/layout/layers.sh).
if(NOT WIN32)
  add_test(NAME source_layers
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/layout/layers.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(source_layers PROPERTIES LABELS "layout")
endif()
