# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Cross-building the Windows program (x86_64) on Debian with mingw-w64:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_FIND_ROOT_PATH=<prefix of the Windows libraries, e.g. libusb>
#
# The posix thread model is used (the win32 one has no std::thread or std::mutex), and everything
# is linked statically, so quorvik.exe needs no DLL beside the ones Windows has. Programs built for
# the target are run through wine (tests, test discovery).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVIK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVIK_MINGW_TRIPLET}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Libraries, headers and CMake packages come from the target's roots only, never from the build
# machine: the mingw-w64 runtime, and the prefixes given in CMAKE_FIND_ROOT_PATH.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QUORVIK_MINGW_TRIPLET})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
# This file is read again for each check CMake compiles; the checks must see the same roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The same for pkg-config: only the .pc files of those roots, not the build machine's.
set(_quorvik_pc_dirs "")
foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
  list(APPEND _quorvik_pc_dirs "${root}/lib/pkgconfig" "${root}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _quorvik_pc_dirs "${_quorvik_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_quorvik_pc_dirs}")
