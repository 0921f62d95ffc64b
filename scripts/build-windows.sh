#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Cross-builds the Windows program, build-win/quorvik.exe, on Debian with mingw-w64.
#
#   scripts/build-windows.sh             quorvik.exe only
#   scripts/build-windows.sh --tests     quorvik.exe and the tests, built for Windows
#   scripts/build-windows.sh --release   quorvik.exe alone in a tree of its own, build-win/release,
#                                        optimised, without tests, with a link map (quorvik.map)
#                                        of what went into it: the program of the Windows download
#                                        (scripts/build-windows-zip.sh)
#
# libusb for Windows is built from Debian's own libusb-1.0 source package, whichever version the
# release has (1.0.26 in Debian 12, 1.0.28 in Debian 13), which is fetched with apt into the build
# tree, with an apt configuration of its own: the machine's apt configuration
# and package lists are not touched. GoogleTest for Windows (--tests) is built from Debian's
# GoogleTest sources in /usr/src/googletest. Both are installed into build-win/third-party/prefix,
# and nothing is fetched or built again while it is there; `rm -rf build-win` starts over.
#
# Needs (Debian): g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix cmake make pkg-config
# dpkg-dev, and googletest for --tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

tests=OFF
release=0
case "${1:-}" in
  "") ;;
  --tests) tests=ON ;;
  --release) release=1 ;;
  *) echo "usage: $0 [--tests | --release]" >&2; exit 2 ;;
esac

host=x86_64-w64-mingw32
out="$root/build-win"
third="$out/third-party"
prefix="$third/prefix"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"

# Runs a command with its output in a log file; shows the end of the log if it fails.
quietly() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "build-windows: failed: $*" >&2
    tail -n 40 "$log" >&2
    echo "build-windows: (whole log: $log)" >&2
    return 1
  fi
}

# Debian's libusb-1.0 source package, unpacked into $1.
fetch_libusb_source() {
  local dest="$1" apt="$third/apt"
  rm -rf "$apt" "$dest"
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/download"

  # The machine's Debian sources, for source packages instead of binary ones.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$apt/sources.list.d/debian.sources"
  elif [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources.list.d/debian.list"
  else
    echo "build-windows: no Debian apt sources found in /etc/apt" >&2
    return 1
  fi

  local options=(
    -o Dir::Etc::sourcelist=/dev/null
    -o Dir::Etc::sourceparts="$apt/sources.list.d"
    -o Dir::State::Lists="$apt/lists"
    -o Dir::Cache::pkgcache=
    -o Dir::Cache::srcpkgcache=
  )
  # As root apt downloads as the user _apt, who may not write into this tree.
  [ "$(id -u)" -ne 0 ] || options+=(-o APT::Sandbox::User=root)

  echo "build-windows: fetching Debian's libusb-1.0 source package"
  quietly "$apt/update.log" apt-get "${options[@]}" update
  (cd "$apt/download" && quietly "$apt/source.log" apt-get "${options[@]}" source --download-only libusb-1.0)

  local dsc version
  dsc="$(ls "$apt/download"/libusb-1.0_*.dsc)"
  version="$(sed -n 's/^Version: //p' "$dsc")"          # epoch:upstream-revision
  version="${version#*:}"
  version="${version%-*}"
  # The program is written against libusb-1.0's API, which every 1.0.N release keeps; the version
  # goes into the download's THIRD-PARTY.txt.
  if ! [[ "$version" =~ ^1\.0\.[0-9]+$ ]]; then
    echo "build-windows: Debian's libusb-1.0 is version $version here, not a release 1.0.N" >&2
    return 1
  fi
  echo "build-windows: Debian's libusb-1.0 source is version $version"
  # apt has checked the downloaded files against the signed package index; dpkg-source checks
  # them against the .dsc again and applies Debian's changes, if the package has any.
  quietly "$apt/unpack.log" dpkg-source -x "$dsc" "$dest"
}

# libusb for Windows, static, into the prefix.
if [ ! -f "$third/libusb.installed" ]; then
  fetch_libusb_source "$third/libusb-source"
  echo "build-windows: building libusb for $host"
  rm -rf "$third/libusb-build"
  mkdir -p "$third/libusb-build"
  (
    cd "$third/libusb-build"
    quietly configure.log "$third/libusb-source/configure" --host="$host" --prefix="$prefix" \
      --enable-static --disable-shared CC="$host-gcc-posix"
    quietly make.log make -j"$jobs"
    quietly install.log make install
  )
  touch "$third/libusb.installed"
  echo "build-windows: libusb installed in $prefix (at ${SECONDS}s)"
fi

# GoogleTest for Windows, static, into the prefix.
if [ "$tests" = ON ] && [ ! -f "$third/googletest.installed" ]; then
  echo "build-windows: building GoogleTest for $host"
  mkdir -p "$third/googletest-build"
  quietly "$third/googletest-build.log" cmake -S /usr/src/googletest -B "$third/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix"
  quietly "$third/googletest-build.log" cmake --build "$third/googletest-build" -j"$jobs"
  quietly "$third/googletest-install.log" cmake --install "$third/googletest-build"
  touch "$third/googletest.installed"
  echo "build-windows: GoogleTest installed in $prefix (at ${SECONDS}s)"
fi

if [ "$release" = 1 ]; then
  # Nothing but the program: no test is configured, so no test library can be linked into it.
  release_tree="$out/release"
  cmake -S . -B "$release_tree" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVIK_BUILD_TESTS=OFF \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE="-Wl,-Map,$release_tree/quorvik.map"
  cmake --build "$release_tree" -j"$jobs" --target quorvik
  echo "build-windows: $release_tree/quorvik.exe (at ${SECONDS}s)"
  exit 0
fi

cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$prefix" \
  -DQUORVIK_BUILD_TESTS="$tests"
cmake --build "$out" -j"$jobs"
echo "build-windows: $out/quorvik.exe (at ${SECONDS}s)"
