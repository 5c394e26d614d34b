# The SDK declares its interfaces' identifiers for MSVC only (__declspec(uuid)); this writes
# them for gcc's __uuidof, with a table of names for the stand-in's log.
# usage: cmake -DHEADER=<WebView2.h> -DOUTPUT=<webview2_iids.hpp> -P webview2_iids.cmake
file(STRINGS "${HEADER}" lines REGEX "MIDL_INTERFACE\\(\"|^    [A-Za-z0-9_]+ : public ")
set(declarations "")
set(names "")
set(guid "")
foreach(line IN LISTS lines)
  if(line MATCHES "MIDL_INTERFACE\\(\"([0-9A-Fa-f-]+)\"\\)")
    set(guid "${CMAKE_MATCH_1}")
  elseif(guid AND line MATCHES "^    ([A-Za-z0-9_]+) : public ")
    set(name "${CMAKE_MATCH_1}")
    string(REPLACE "-" "" hex "${guid}")
    string(SUBSTRING "${hex}" 0 8 part1)
    string(SUBSTRING "${hex}" 8 4 part2)
    string(SUBSTRING "${hex}" 12 4 part3)
    set(bytes "")
    foreach(at 16 18 20 22 24 26 28 30)
      string(SUBSTRING "${hex}" ${at} 2 byte)
      string(APPEND bytes ", 0x${byte}")
    endforeach()
    string(APPEND declarations "__CRT_UUID_DECL(${name}, 0x${part1}, 0x${part2}, 0x${part3}${bytes})\n")
    string(APPEND names "    {__uuidof(${name}), \"${name}\"},\n")
    set(guid "")
  endif()
endforeach()
if(names STREQUAL "")
  message(FATAL_ERROR "${HEADER} declares no interfaces that this script can read")
endif()
file(WRITE "${OUTPUT}.new"
  "// Generated from ${HEADER}; do not edit.\n"
  "#pragma once\n\n"
  "#include <WebView2.h>\n\n"
  "${declarations}\n"
  "namespace standin {\n\n"
  "struct InterfaceName {\n  GUID iid;\n  const char* name;\n};\n\n"
  "inline const InterfaceName kWebView2Interfaces[] = {\n${names}};\n\n"
  "}  // namespace standin\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
