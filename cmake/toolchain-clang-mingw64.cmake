# Cross-compile for 64-bit Windows with clang instead of GCC, on the very platform of
# toolchain-mingw64-posix.cmake: mingw-w64's headers and import libraries, and the POSIX-thread
# GCC's libstdc++, libgcc and winpthread, all linked in statically. The second compiler the
# product is built with (the clang preset, run by ./scripts/test).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
find_program(VALMORINE_CLANG NAMES clang-14 clang REQUIRED)
find_program(VALMORINE_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${VALMORINE_CLANG})
set(CMAKE_CXX_COMPILER ${VALMORINE_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_triple})
set(CMAKE_RC_COMPILER ${_triple}-windres)

# The POSIX-thread GCC's folder (Debian: /usr/lib/gcc/x86_64-w64-mingw32/12-posix), where its
# libstdc++ headers and libraries lie; clang does not look there by itself.
file(GLOB _gcc_folders /usr/lib/gcc/${_triple}/*-posix)
list(SORT _gcc_folders COMPARE NATURAL ORDER DESCENDING)
list(LENGTH _gcc_folders _gcc_count)
if(_gcc_count EQUAL 0)
  message(FATAL_ERROR "No /usr/lib/gcc/${_triple}/*-posix: install g++-mingw-w64-x86-64-posix.")
endif()
list(GET _gcc_folders 0 _gcc)
set(_libstdcxx ${_gcc}/include/c++)
# Only the platform's headers: libstdc++'s, clang's own, then mingw-w64's; never the build
# machine's /usr/include, which clang would otherwise search after them.
execute_process(COMMAND ${VALMORINE_CLANG} -print-resource-dir OUTPUT_VARIABLE _clang_resources
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_c_headers "-isystem ${_clang_resources}/include -isystem /usr/${_triple}/include")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${_c_headers}")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -isystem ${_libstdcxx} -isystem ${_libstdcxx}/${_triple} -isystem ${_libstdcxx}/backward ${_c_headers}")
# GCC's runtime keeps thread-local variables emulated (libstdc++'s call_once among them), so
# clang's code must reach them the same way.
string(APPEND CMAKE_C_FLAGS_INIT " -femulated-tls")
string(APPEND CMAKE_CXX_FLAGS_INIT " -femulated-tls")
# winpthread after libgcc, which needs it. The compile flags reach the link line too, where
# clang would warn that -nostdinc is unused.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${_gcc} -pthread -Wno-unused-command-line-argument")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
