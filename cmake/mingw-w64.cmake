# Cross build for 64-bit Windows with mingw-w64 (posix thread model, for std::thread).
#
# TARNWICK_WINDOWS_KIT names the kit that holds Qt, libgit2, libcurl and
# OpenSSL built for Windows (scripts/build-windows-kit.sh prints its folder).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The toolchain file is read again for every try-compile: pass the kit on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARNWICK_WINDOWS_KIT)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(TARNWICK_WINDOWS_KIT)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TARNWICK_WINDOWS_KIT}")
  set(OPENSSL_ROOT_DIR "${TARNWICK_WINDOWS_KIT}")
  # Qt's build tools (moc, rcc, uic) run on this machine: Debian's own.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  set(ENV{PKG_CONFIG_LIBDIR} "${TARNWICK_WINDOWS_KIT}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
