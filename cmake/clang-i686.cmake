# The programs and the Windows-side tests for 32-bit Windows, built with clang.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOVRA_MINGW i686)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
