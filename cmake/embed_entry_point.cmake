# Writes the page's side of the bridge (a console source) into a C++ source as one raw
# string, so the program injects exactly the file that the console's tools lint and test.
# usage: cmake -DINPUT=<entryPoint.js> -DOUTPUT=<file.cpp> -P embed_entry_point.cmake
file(READ "${INPUT}" script)
set(delimiter "kelti_js")
string(FIND "${script}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing mark )${delimiter}\"")
endif()
string(LENGTH "${script}" length)
if(length GREATER 16000)
  # MSVC refuses longer string literals.
  message(FATAL_ERROR "${INPUT} is longer than one string literal may be (${length} bytes)")
endif()
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"page_link/entry_point_script.hpp\"\n\n"
  "namespace kelti::page_link {\n\n"
  "std::string_view entry_point_script() {\n"
  "  return R\"${delimiter}(${script})${delimiter}\";\n"
  "}\n\n"
  "}  // namespace kelti::page_link\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
