# Builds the console with Vite and compiles its output into an asset table library.
# A change under console/ rebuilds the console and the table with one build command.
find_program(NPM_EXECUTABLE npm REQUIRED)

add_executable(generate-asset-table src/assets/generate_asset_table.cpp)
target_link_libraries(generate-asset-table PRIVATE PkgConfig::BROTLI)

file(GLOB_RECURSE KELTI_CONSOLE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/console/src/*
  ${CMAKE_SOURCE_DIR}/console/public/*)
list(APPEND KELTI_CONSOLE_SOURCES
  ${CMAKE_SOURCE_DIR}/console/index.html
  ${CMAKE_SOURCE_DIR}/console/package.json
  ${CMAKE_SOURCE_DIR}/console/vite.config.ts)
file(GLOB KELTI_CONSOLE_ENV_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/console/.env*)
list(APPEND KELTI_CONSOLE_SOURCES ${KELTI_CONSOLE_ENV_FILES})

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
    COMMAND generate-asset-table ${out_dir} ${table}
    DEPENDS generate-asset-table ${out_dir}/index.html
    COMMENT "Compressing the console into the asset table (${profile})"
    VERBATIM)
  add_library(${target} STATIC ${table})
  target_link_libraries(${target} PUBLIC kelti_assets)
endfunction()
