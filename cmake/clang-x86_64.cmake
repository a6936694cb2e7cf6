# The programs and the Windows-side tests for 64-bit Windows, built with clang.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOVRA_MINGW x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
