#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Installs the Debian packages listed in scripts/packages/<name>.txt for each name given, e.g.
#   scripts/install-deps.sh build test
# A name ending in * takes every list that matches (test* = test.txt, test-windows.txt, ...).
# Uses sudo when not run as root.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

packages=()
for name in "$@"; do
  for list in "$here"/packages/$name.txt; do
    [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 2; }
    while read -r line; do
      line="${line%%#*}"
      for word in $line; do packages+=("$word"); done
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

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo; missing: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
