# libssh2 and Brotli as the targets kelti::libssh2 and kelti::brotli. On Linux from Debian's
# packages through pkg-config; on Windows (vcpkg, or the cross build's folder made by
# scripts/windows-cross-deps) through their CMake package configurations or the cache's
# folders.
if(WIN32)
  find_package(Libssh2 CONFIG REQUIRED)
  # The cross build's static OpenSSL needs these system libraries after it.
  find_package(OpenSSL REQUIRED)
  add_library(kelti::libssh2 INTERFACE IMPORTED)
  target_link_libraries(kelti::libssh2 INTERFACE Libssh2::libssh2 OpenSSL::Crypto ws2_32 crypt32 bcrypt)

  # vcpkg's port, or the cross cache's static libraries.
  find_package(unofficial-brotli CONFIG QUIET)
  if(unofficial-brotli_FOUND)
    add_library(kelti::brotli INTERFACE IMPORTED)
    target_link_libraries(kelti::brotli INTERFACE unofficial::brotli::brotlienc
                                                  unofficial::brotli::brotlidec)
  else()
    find_path(KELTI_BROTLI_INCLUDE_DIR brotli/decode.h PATH_SUFFIXES brotli/include)
    find_library(KELTI_BROTLI_ENC brotlienc-static PATH_SUFFIXES brotli/lib)
    find_library(KELTI_BROTLI_DEC brotlidec-static PATH_SUFFIXES brotli/lib)
    find_library(KELTI_BROTLI_COMMON brotlicommon-static PATH_SUFFIXES brotli/lib)
    if(KELTI_BROTLI_INCLUDE_DIR AND KELTI_BROTLI_ENC AND KELTI_BROTLI_DEC AND KELTI_BROTLI_COMMON)
      add_library(kelti::brotli INTERFACE IMPORTED)
      target_include_directories(kelti::brotli INTERFACE ${KELTI_BROTLI_INCLUDE_DIR})
      target_link_libraries(kelti::brotli INTERFACE ${KELTI_BROTLI_ENC} ${KELTI_BROTLI_DEC}
                                                    ${KELTI_BROTLI_COMMON})
    endif()
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSSH2 REQUIRED IMPORTED_TARGET libssh2)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
  add_library(kelti::libssh2 ALIAS PkgConfig::LIBSSH2)
  add_library(kelti::brotli ALIAS PkgConfig::BROTLI)
endif()
