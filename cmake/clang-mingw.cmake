# Debian's clang 16 and lld 16 for a MinGW-w64 target, with MinGW-w64's
# headers and libraries and GCC's C++ library and run-time (the posix
# ones, as GoogleTest needs std::mutex). Included by clang-i686.cmake and
# clang-x86_64.cmake, which name the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_C_COMPILER_TARGET ${TOVRA_MINGW}-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET ${TOVRA_MINGW}-w64-windows-gnu)
set(CMAKE_RC_COMPILER ${TOVRA_MINGW}-w64-mingw32-windres)
# clang does not find Debian's GCC folder (named 12-posix, not a version),
# so its C++ headers and libraries are named here; and lld 16 by its path,
# as ld.lld on the path may be an older one.
set(gcc_dir /usr/lib/gcc/${TOVRA_MINGW}-w64-mingw32/12-posix)
set(CMAKE_CXX_FLAGS_INIT "-isystem ${gcc_dir}/include/c++ -isystem ${gcc_dir}/include/c++/${TOVRA_MINGW}-w64-mingw32 -isystem ${gcc_dir}/include/c++/backward")
# What GCC's driver links and clang's does not: the threads that the posix
# C++ library is built on, and the stack protector's guard and check, from
# their static libraries (lld takes from an archive wherever it stands,
# and only what an object asks for).
set(link "--ld-path=/usr/bin/ld.lld-16 -L${gcc_dir} -l:libpthread.a -l:libssp.a")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link}")
set(CMAKE_AR /usr/bin/${TOVRA_MINGW}-w64-mingw32-ar)
set(CMAKE_RANLIB /usr/bin/${TOVRA_MINGW}-w64-mingw32-ranlib)
set(CMAKE_FIND_ROOT_PATH /usr/${TOVRA_MINGW}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
