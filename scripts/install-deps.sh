#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Installs the Debian packages listed in scripts/packages/<name>.txt for each name given, e.g.
#   scripts/install-deps.sh build test
# A name ending in * takes every list that matches (test* = test.txt, test-windows.txt, ...).
# In a list, @CLANG@ in a package's name stands for the major version of the release's clang (the
# clang-NN that the clang package depends on, as installed, else as apt offers it): one list serves
# Debian 12 (clang 14) and Debian 13 (clang 19), whose clang runtimes have their version in their
# names. Uses sudo when not run as root.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
updated=0
update() {
  [ "$updated" -eq 0 ] || return 0
  [ ${#sudo[@]} -eq 0 ] || command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  "${sudo[@]}" apt-get update -q
  updated=1
}

# What the clang package depends on, as installed, or else as apt would install it.
clang_depends() {
  if dpkg-query -W -f='${Status}' clang 2>/dev/null | grep -q "install ok installed"; then
    dpkg-query -W -f='${Depends}' clang
  else
    { apt-cache show --no-all-versions clang 2>/dev/null || true; } | sed -n 's/^Depends: //p' | head -n 1
  fi
}
clang=""
find_clang() {
  local depends
  depends="$(clang_depends)"
  # apt knows no package before its first update (a new root, a container image).
  [ -n "$depends" ] || { update; depends="$(clang_depends)"; }
  clang="$(tr ',' '\n' <<<"$depends" | sed -n 's/^ *clang-\([0-9][0-9]*\)\( .*\)\{0,1\}$/\1/p' | head -n 1)"
  [ -n "$clang" ] || { echo "install-deps: apt offers no clang package, whose version $1 needs" >&2; exit 1; }
}

packages=()
for name in "$@"; do
  for list in "$here"/packages/$name.txt; do
    [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 2; }
    while read -r line; do
      line="${line%%#*}"
      for word in $line; do
        if [[ "$word" == *@CLANG@* ]]; then
          [ -n "$clang" ] || find_clang "$word"
          word="${word//@CLANG@/$clang}"
        fi
        packages+=("$word")
      done
    done < "$list"
  done
done
[ ${#packages[@]} -gt 0 ] || exit 0

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are installed"
  exit 0
fi

if [ ${#sudo[@]} -gt 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo; missing: ${missing[*]}" >&2; exit 1; }
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
