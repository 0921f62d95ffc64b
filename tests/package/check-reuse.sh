#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Every file of the source tree says its copyright and licence (REUSE: an SPDX header, or
# .reuse/dep5 for the files that cannot carry one), and the licence texts are in LICENSES/.
# reuse takes a git work tree's files from git, without what .gitignore leaves out. Without git
# (not installed, or a copy of the tree without .git) it would read every file under the tree,
# the build directories and the VM's Debian roots in them included: then a copy of the tree
# without what .gitignore names is linted instead.
# Usage: check-reuse.sh SOURCE-DIR
source "$(dirname "$0")/lib.sh"
src="$1"
if command -v git >/dev/null && git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  exec reuse --root "$src" lint
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
excludes=()
while IFS= read -r pattern; do
  case "$pattern" in '' | '#'*) continue ;; esac
  pattern="${pattern%/}"
  case "$pattern" in
    /*) excludes+=("--exclude=.$pattern") ;; # anchored at the top of the tree
    *) excludes+=("--exclude=$pattern") ;;   # anywhere
  esac
done < "$src/.gitignore"
echo "no git work tree at $src: linting a copy without ${excludes[*]#--exclude=}"
tar -C "$src" "${excludes[@]}" -cf - . | tar -C "$tmp" -xf -
reuse --root "$tmp" lint
