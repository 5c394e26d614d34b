# The Debian package: the production program with its menu entry, icon, AppStream
# metadata, manual page and copyright file, installed under /usr. `scripts/package` makes it
# from the release build. The demo, probe, bridge driver and simulator stay out of it: every
# file here belongs to the one install component that CPack packs.
if(WIN32 OR NOT KELTI_BUILD_APP)
  return()
endif()

# The application's reverse-domain identifier names its menu entry, icon and metainfo.
set(KELTI_APP_ID "com.kelti.keltitool")
# The metainfo's screenshots are packaging/screenshots/, published under screenshots/ here.
set(KELTI_PACKAGE_HOMEPAGE "https://www.kelti.com/kelti-tool")
set(KELTI_PACKAGE_SUMMARY "Service console for the Kelti rover and its base station")
set(kelti_component kelti-tool)
set(packaging_source ${CMAKE_SOURCE_DIR}/packaging)
set(packaging_build ${CMAKE_BINARY_DIR}/packaging)
set(logo ${CMAKE_SOURCE_DIR}/console/public/favicon.svg)

# The changelog's newest entry names the release: its version must be the project's, and
# its trailer gives the maintainer and the release date.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging_source}/changelog)
file(READ ${packaging_source}/changelog changelog)
if(NOT changelog MATCHES "^kelti-tool \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: the first line is not a kelti-tool entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is for ${CMAKE_MATCH_1}, the "
                      "project is at ${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
if(NOT changelog MATCHES "\n -- ([^\n]+ <[^>\n]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry has no trailer line")
endif()
set(KELTI_PACKAGE_MAINTAINER "${CMAKE_MATCH_1}")
set(day "${CMAKE_MATCH_2}")
set(month_name "${CMAKE_MATCH_3}")
set(year "${CMAKE_MATCH_4}")
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(month_numbers 01 02 03 04 05 06 07 08 09 10 11 12)
list(FIND month_names "${month_name}" month_index)
if(month_index LESS 0)
  message(FATAL_ERROR "packaging/changelog: unknown month ${month_name} in the newest trailer")
endif()
list(GET month_numbers ${month_index} month)
string(LENGTH "${day}" day_digits)
if(day_digits EQUAL 1)
  set(day "0${day}")
endif()
set(KELTI_RELEASE_DATE "${year}-${month}-${day}")

configure_file(${packaging_source}/kelti-tool.desktop.in ${packaging_build}/${KELTI_APP_ID}.desktop @ONLY)
configure_file(${packaging_source}/kelti-tool.metainfo.xml.in
               ${packaging_build}/${KELTI_APP_ID}.metainfo.xml @ONLY)

# Compressed without a name or time stamp, so the same sources give the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
foreach(document changelog kelti-tool.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging_source}/${document})
  execute_process(COMMAND ${GZIP_EXECUTABLE} -9nc ${packaging_source}/${document}
                  OUTPUT_FILE ${packaging_build}/${document}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# The menu icon is the console's own logo: the vector file as it is, and bitmaps of the
# usual sizes drawn from it at build time.
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)
set(icon_files)
foreach(size 16 24 32 48 64 128 256 512)
  set(icon_dir ${packaging_build}/icons/${size}x${size})
  add_custom_command(
    OUTPUT ${icon_dir}/${KELTI_APP_ID}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
    COMMAND ${RSVG_CONVERT_EXECUTABLE} --width ${size} --height ${size}
            --output ${icon_dir}/${KELTI_APP_ID}.png ${logo}
    DEPENDS ${logo}
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
  list(APPEND icon_files ${icon_dir}/${KELTI_APP_ID}.png)
  install(FILES ${icon_dir}/${KELTI_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT ${kelti_component})
endforeach()
add_custom_target(kelti-tool-icons ALL DEPENDS ${icon_files})

install(TARGETS kelti-tool RUNTIME DESTINATION bin COMPONENT ${kelti_component})
# Found by the program as ../lib/kelti-tool/web-extensions from its own folder.
install(TARGETS kelti-page-extension LIBRARY DESTINATION lib/kelti-tool/web-extensions
        COMPONENT ${kelti_component})
install(FILES ${logo} DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${KELTI_APP_ID}.svg COMPONENT ${kelti_component})
install(FILES ${packaging_build}/${KELTI_APP_ID}.desktop
        DESTINATION share/applications COMPONENT ${kelti_component})
install(FILES ${packaging_build}/${KELTI_APP_ID}.metainfo.xml
        DESTINATION share/metainfo COMPONENT ${kelti_component})
install(FILES ${packaging_build}/kelti-tool.1.gz
        DESTINATION share/man/man1 COMPONENT ${kelti_component})
install(FILES ${packaging_source}/copyright ${packaging_build}/changelog.gz
        DESTINATION share/doc/kelti-tool COMPONENT ${kelti_component})

# Packing builds nothing by itself: scripts/package builds the program and its icons, and
# the tests and tools of the preset need not be built for it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelti-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KELTI_PACKAGE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION [[
A technician on a laptop joins the Wi-Fi of the Kelti yard robot (the rover)
or of its base station and uses this console to look after them:
 - log into the rover over SSH and check its identity and resources;
 - deep-clean the rover's recordings and logs;
 - manage the Wi-Fi and 4G links of the rover and of the base station;
 - follow a firmware download on the rover.
The program talks to the devices at their fixed addresses on their own
Wi-Fi, and only when the user acts on a page.]])
set(CPACK_PACKAGE_CONTACT "${KELTI_PACKAGE_MAINTAINER}")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kelti_tool;${kelti_component};/")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELTI_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KELTI_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Wi-Fi scan runs nmcli; without it the program works but lists no networks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS network-manager)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
