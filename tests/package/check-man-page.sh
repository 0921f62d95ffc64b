#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# The manual page of the package: no finding of mandoc -Tlint nor of man --warnings; its token
# table has README.md's tokens, all of them, in README's order; it names every closing message
# that the program can print.
# Usage: check-man-page.sh PACKAGE.deb SOURCE_DIR
source "$(dirname "$0")/lib.sh"
deb="$1" src="$2"
unpack_package "$deb"
page="$pkg/usr/share/man/man1/quorvik.1.gz"
[ -f "$page" ] || fail "no usr/share/man/man1/quorvik.1.gz in the package"
zcat "$page" >"$tmp/quorvik.1"

mandoc -Tlint -Wall "$tmp/quorvik.1" >"$tmp/lint" 2>&1 || true
[ ! -s "$tmp/lint" ] || { cat "$tmp/lint"; fail "mandoc -Tlint has findings (above)"; }
echo "mandoc -Tlint -Wall: no findings"
LC_ALL=C.UTF-8 MANWIDTH=250 man --warnings -l "$tmp/quorvik.1" >"$tmp/page.txt" 2>"$tmp/warnings"
[ ! -s "$tmp/warnings" ] || { cat "$tmp/warnings"; fail "man --warnings has findings (above)"; }
echo "man --warnings: no findings"

# README's tokens: the first cell of each row of the table in "## The tokens", without the backticks.
awk '/^## The tokens$/ {s = 1; next} s && /^## / {exit} s && /^\| `/' "$src/README.md" |
  awk -F'|' '{t = $2; gsub(/^ +| +$/, "", t); gsub(/`/, "", t); print t}' >"$tmp/readme-tokens"
[ "$(wc -l <"$tmp/readme-tokens")" -gt 0 ] || fail "no tokens found in README.md"
# The page's: the first column of the table under TOKENS, up to the next section's heading (cells
# are two or more spaces apart; lines that continue a wrapped cell start with spaces only).
awk '/^TOKENS$/ {s = 1; print; next} s && /^[A-Z][A-Z ]*$/ {exit} s' "$tmp/page.txt" |
  awk 'f && /^       [^ ]/ && !/^ *─/ {sub(/^ +/, ""); split($0, c, /  +/); print c[1]} /^ +Token  +Keyboard mode/ {f = 1}' \
  >"$tmp/page-tokens"
if ! diff -u "$tmp/readme-tokens" "$tmp/page-tokens"; then
  fail "the manual page's token table is not README.md's (- README, + manual page)"
fi
echo "token table: README.md's $(wc -l <"$tmp/readme-tokens") tokens, in order"

messages=0
while IFS= read -r message; do
  grep -qF "$message" "$tmp/page.txt" || fail "the manual page does not name the closing message \"$message\""
  messages=$((messages + 1))
done < <(grep -o 'return "[^"]*";' "$src/src/driver/driver.cpp" | sed 's/^return "//; s/";$//')
[ "$messages" -ge 6 ] || fail "found only $messages closing messages in src/driver/driver.cpp"
echo "closing messages: all $messages of src/driver/driver.cpp named"
