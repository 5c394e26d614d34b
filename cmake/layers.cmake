# One library per folder of src/ (a layer), linked only to the layers it may use.
#
# A layer's headers are found through an include folder of its own that holds nothing but a
# link to src/<folder>: "ssh/session.hpp" is found only by the targets that use the ssh layer.
# An include that crosses the layers (text/ including "ssh/...") then fails to compile, and a
# call across them fails to link. tests/layout/layers.sh writes the same rule down and checks
# the sources that no build compiles on this system.
#
#   kelti_layer(<folder> [SOURCES ...] [USES <layer> ...] [PRIVATE_USES <layer> ...]
#               [LIBRARIES ...] [PRIVATE_LIBRARIES ...])
#
# USES are the layers that the folder's headers include (passed on to its users);
# PRIVATE_USES those that only its sources do. The target is kelti_<folder>: a static
# library, or an interface library when the folder has no sources.

# What every layer is compiled with.
add_library(kelti_layer_settings INTERFACE)
target_compile_definitions(kelti_layer_settings INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(WIN32)
  # Winsock through Asio; Windows 10 is the oldest system the program supports.
  target_compile_definitions(kelti_layer_settings INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN
                                                            NOMINMAX)
endif()

# The include folder that shows one layer's headers and no others'.
function(kelti_layer_include_root folder out)
  set(root ${CMAKE_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    if(CMAKE_HOST_WIN32)
      # A junction: no privilege needed, unlike a symbolic link.
      file(TO_NATIVE_PATH ${root}/${folder} link)
      file(TO_NATIVE_PATH ${CMAKE_SOURCE_DIR}/src/${folder} target)
      execute_process(COMMAND cmd /c mklink /J "${link}" "${target}" OUTPUT_QUIET
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot link ${link} to ${target}")
      endif()
    else()
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(kelti_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" ""
                        "SOURCES;USES;PRIVATE_USES;LIBRARIES;PRIVATE_LIBRARIES")
  set(target kelti_${folder})
  kelti_layer_include_root(${folder} root)
  list(TRANSFORM layer_USES PREPEND kelti_)
  list(TRANSFORM layer_PRIVATE_USES PREPEND kelti_)
  if(layer_SOURCES)
    add_library(${target} STATIC ${layer_SOURCES})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC kelti_layer_settings ${layer_USES} ${layer_LIBRARIES}
                                    PRIVATE ${layer_PRIVATE_USES} ${layer_PRIVATE_LIBRARIES})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE kelti_layer_settings ${layer_USES}
                                              ${layer_LIBRARIES})
  endif()
endfunction()
