# Builds the console with Vite and compiles its output into an asset table library, and writes
# the console's rover command catalogue for the simulator's tests. A change under console/
# rebuilds what depends on it with one build command. Included by the program's build and by
# the simulator's tests, whichever comes first.
include_guard(GLOBAL)
if(CMAKE_HOST_WIN32)
  # On Windows "npm" is a shell script for other shells; the command prompt runs npm.cmd.
  find_program(NPM_EXECUTABLE NAMES npm.cmd npm REQUIRED)
else()
  find_program(NPM_EXECUTABLE npm REQUIRED)
endif()

# The asset table's generator runs during the build, on the build machine. A cross build
# makes it for the build machine as a project of its own.
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(kelti_host_tools ${CMAKE_BINARY_DIR}/host-tools)
  ExternalProject_Add(host-tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/host_tools
    BINARY_DIR ${kelti_host_tools}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKELTI_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    BUILD_BYPRODUCTS ${kelti_host_tools}/generate-asset-table
    INSTALL_COMMAND "")
  set(KELTI_ASSET_GENERATOR ${kelti_host_tools}/generate-asset-table)
  set(KELTI_ASSET_GENERATOR_TARGET host-tools)
else()
  add_executable(generate-asset-table ${CMAKE_SOURCE_DIR}/src/assets/generate_asset_table.cpp)
  target_link_libraries(generate-asset-table PRIVATE kelti::brotli)
  set(KELTI_ASSET_GENERATOR generate-asset-table)
  set(KELTI_ASSET_GENERATOR_TARGET generate-asset-table)
endif()

file(GLOB_RECURSE KELTI_CONSOLE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/console/src/*
  ${CMAKE_SOURCE_DIR}/console/public/*)
list(APPEND KELTI_CONSOLE_SOURCES
  ${CMAKE_SOURCE_DIR}/console/index.html
  ${CMAKE_SOURCE_DIR}/console/package.json
  ${CMAKE_SOURCE_DIR}/console/vite.config.ts)
file(GLOB KELTI_CONSOLE_ENV_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/console/.env*)
list(APPEND KELTI_CONSOLE_SOURCES ${KELTI_CONSOLE_ENV_FILES})

# Every command line the console sends to the rover's shell, with sample values, as JSON. The
# relayed commands carry the loopback profile's router address, where the simulator listens.
set(KELTI_ROVER_COMMANDS_JSON ${CMAKE_BINARY_DIR}/rover-commands.json CACHE INTERNAL "")
add_custom_command(
  OUTPUT ${KELTI_ROVER_COMMANDS_JSON}
  COMMAND ${NPM_EXECUTABLE} run --silent rover-commands -- ${KELTI_ROVER_COMMANDS_JSON}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/console
  DEPENDS ${KELTI_CONSOLE_SOURCES} ${CMAKE_SOURCE_DIR}/console/scripts/roverCommands.ts
  COMMENT "Writing the console's rover command catalogue"
  VERBATIM)
add_custom_target(rover-command-catalogue DEPENDS ${KELTI_ROVER_COMMANDS_JSON})

function(kelti_console_build profile mode target)
  set(out_dir ${CMAKE_BINARY_DIR}/console-${profile})
  set(table ${CMAKE_BINARY_DIR}/asset_table_${profile}.cpp)
  if(mode)
    set(mode_args --mode ${mode})
  endif()
  add_custom_command(
    OUTPUT ${out_dir}/index.html
    COMMAND ${NPM_EXECUTABLE} run --silent build -- --outDir ${out_dir} --emptyOutDir ${mode_args}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/console
    DEPENDS ${KELTI_CONSOLE_SOURCES}
    COMMENT "Building the console (${profile})"
    VERBATIM)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${KELTI_ASSET_GENERATOR} ${out_dir} ${table}
    DEPENDS ${KELTI_ASSET_GENERATOR_TARGET} ${out_dir}/index.html
    COMMENT "Compressing the console into the asset table (${profile})"
    VERBATIM)
  add_library(${target} STATIC ${table})
  target_link_libraries(${target} PUBLIC kelti_assets)
endfunction()
