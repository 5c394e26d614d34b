# The Windows installer and the portable zip: `cmake --build <dir> --target windows-package`
# (scripts/package --windows) makes build/<preset>/package/kelti-tool-<version>-setup.exe with
# Debian's nsis, and kelti-tool-<version>-windows-x64.zip: the production program and the
# WebView2 loader beside it. The demo, the probe and the bridge driver stay out of both.
# SHA256SUMS beside them (sha256sum's format) lets whoever is handed a package check that it
# is the one that was made.

# Run as a script (-P) by the rule below: writes SHA256SUMS for INSTALLER and ZIP.
if(CMAKE_SCRIPT_MODE_FILE)
  set(sums "")
  foreach(package IN ITEMS "${INSTALLER}" "${ZIP}")
    file(SHA256 "${package}" sum)
    get_filename_component(name "${package}" NAME)
    string(APPEND sums "${sum}  ${name}\n")
  endforeach()
  file(WRITE "${SUMS}" "${sums}")
  return()
endif()

if(NOT WIN32 OR NOT KELTI_BUILD_APP)
  return()
endif()
find_program(MAKENSIS_EXECUTABLE makensis)
if(NOT MAKENSIS_EXECUTABLE OR NOT KELTI_WEBVIEW2_LOADER)
  return()
endif()

set(package_dir ${CMAKE_BINARY_DIR}/package)
set(program_dir ${package_dir}/kelti-tool-${PROJECT_VERSION})
set(installer ${package_dir}/kelti-tool-${PROJECT_VERSION}-setup.exe)
set(zip ${package_dir}/kelti-tool-${PROJECT_VERSION}-windows-x64.zip)
set(sums ${package_dir}/SHA256SUMS)
if(CMAKE_STRIP)
  set(strip_step COMMAND ${CMAKE_STRIP} ${program_dir}/kelti-tool.exe)
endif()
add_custom_command(
  OUTPUT ${installer} ${zip} ${sums}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${program_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${program_dir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kelti-tool> ${KELTI_WEBVIEW2_LOADER} ${program_dir}
  ${strip_step}
  COMMAND ${MAKENSIS_EXECUTABLE} -V2 -DVERSION=${PROJECT_VERSION} -DPROGRAM_DIR=${program_dir}
          -DICON=${CMAKE_SOURCE_DIR}/packaging/windows/kelti-tool.ico -DOUTFILE=${installer}
          ${CMAKE_SOURCE_DIR}/packaging/windows/kelti-tool.nsi
  COMMAND ${CMAKE_COMMAND} -E chdir ${package_dir} ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip
          kelti-tool-${PROJECT_VERSION}
  COMMAND ${CMAKE_COMMAND} -DINSTALLER=${installer} -DZIP=${zip} -DSUMS=${sums} -P
          ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS kelti-tool ${CMAKE_SOURCE_DIR}/packaging/windows/kelti-tool.nsi
          ${CMAKE_SOURCE_DIR}/packaging/windows/kelti-tool.ico
  COMMENT "Packing the Windows installer and zip"
  VERBATIM)
add_custom_target(windows-package DEPENDS ${installer} ${zip} ${sums})
