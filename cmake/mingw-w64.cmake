# Cross build for 64-bit Windows with Debian's mingw-w64. The -posix compilers carry the
# winpthreads threading model that std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELTI_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELTI_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELTI_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KELTI_MINGW_HOST}-windres)

# KELTI_CROSS_PREFIX: the folder of cross-built libraries (scripts/windows-cross-deps).
set(CMAKE_FIND_ROOT_PATH /usr/${KELTI_MINGW_HOST} ${KELTI_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static programs: no DLL but the system's beside the executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test executables run under Wine on this machine.
find_program(KELTI_WINE wine)
if(KELTI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELTI_WINE})
endif()
