#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# lintian on the package: no error and no warning (info tags are shown too). The tags that the
# package overrides, each with its reason, are in debian/quorvik.lintian-overrides, shown here;
# none of them may be about the copyright file, the licence or the AppStream metadata, which
# must pass as they are.
# Usage: check-lintian.sh PACKAGE.deb
source "$(dirname "$0")/lib.sh"
deb="$1"
out="$(mktemp)"; trap 'rm -f "$out"' EXIT
status=0
lintian --fail-on error,warning --display-info "$deb" >"$out" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$out" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (exit status $status; the tags are above)"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/quorvik >"$out"
kept="$(grep -v '^#' "$out" | grep -i -E 'copyright|licen[cs]e|dep5|appstream|metainfo|appdata' || true)"
[ -z "$kept" ] || fail "overrides of tags about the copyright file, the licence or AppStream: $kept"
echo "lintian $(lintian --print-version): no error, no warning; overridden, with the reasons:"
sed 's/^/  /' "$out"
