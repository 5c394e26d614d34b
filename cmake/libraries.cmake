# libssh2 and Brotli as the targets kelti::libssh2 and kelti::brotli. On Linux from Debian's
# packages through pkg-config; on Windows (vcpkg, or the cross build's folder made by
# scripts/windows-cross-deps) through their CMake package configurations.
if(WIN32)
  find_package(Libssh2 CONFIG REQUIRED)
  # The cross build's static OpenSSL needs these system libraries after it.
  find_package(OpenSSL REQUIRED)
  add_library(kelti::libssh2 INTERFACE IMPORTED)
  target_link_libraries(kelti::libssh2 INTERFACE Libssh2::libssh2 OpenSSL::Crypto ws2_32 crypt32 bcrypt)

  find_package(unofficial-brotli CONFIG QUIET)
  if(unofficial-brotli_FOUND)
    add_library(kelti::brotli INTERFACE IMPORTED)
    target_link_libraries(kelti::brotli INTERFACE unofficial::brotli::brotlienc
                                                  unofficial::brotli::brotlidec)
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSSH2 REQUIRED IMPORTED_TARGET libssh2)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
  add_library(kelti::libssh2 ALIAS PkgConfig::LIBSSH2)
  add_library(kelti::brotli ALIAS PkgConfig::BROTLI)
endif()
