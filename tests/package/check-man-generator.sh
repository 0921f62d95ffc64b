#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# man/make-man-page.awk, which builds the manual page's token table from README.md, fails loudly
# (non-zero exit status, a message naming the file, the line and the fault) for every way README's
# table can stop being readable, and reads the real README.md in full. Each broken README is the
# real one with one change.
# Usage: check-man-generator.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
src="$1"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

generate() { # README TEMPLATE: the page on standard output, messages in $tmp/err
  LC_ALL=C awk -v version=0 -v bindir=/b -v rulesdir=/r -v unitdir=/u -v modulesloaddir=/m \
    -f "$src/man/make-man-page.awk" "$1" "$2" 2>"$tmp/err"
}

generate "$src/README.md" "$src/man/quorvik.1.in" >"$tmp/page" || { cat "$tmp/err"; fail "the real README.md was refused"; }
rows="$(grep -c '^T}	' "$tmp/page" || true)"
readme_rows="$(awk '/^## The tokens$/ {s = 1; next} s && /^## / {exit} s && /^\| `/' "$src/README.md" | wc -l)"
[ "$rows" -eq "$readme_rows" ] || fail "the page has $rows token rows, README.md $readme_rows"
echo "real README.md: $rows token rows"

sin_row='^| `sin` | tap '"'"'S'"'"', tap '"'"'I'"'"', tap '"'"'N'"'"' |  | sin |$'
grep -q "$sin_row" "$src/README.md" || fail "README.md has no row for sin as this test expects"

# name | sed script applied to README.md (or "TEMPLATE:" and one applied to the template) | expected message
cases=(
  "section renamed|s/^## The tokens\$/## Tokens/|no section \"## The tokens\""
  "table removed|/^## The tokens\$/,/^## Tests\$/{/^|/d}|the section \"The tokens\" has no table"
  "header renamed|s/^| Token | Keyboard mode |/| Token | Key |/|the token table's header is not"
  "a cell more in the header|s/^| Token | Keyboard mode | Pointer mode | Types (US layout) |\$/& Notes |/|the token table's header is not"
  "separator row missing|/^| Token | Keyboard mode/{n;d}|the token table's separator row"
  "no rows|/^| \`/d|the token table has no rows"
  "a row with three cells|s/$sin_row/| \`sin\` | tap 'S', tap 'I', tap 'N' | sin |/|must have four cells, this one has 3"
  "a row with five cells|s/$sin_row/| \`sin\` | tap 'S' | | sin | x |/|must have four cells, this one has 5"
  "a row without its closing bar|s/$sin_row/| \`sin\` | tap 'S', tap 'I', tap 'N' |  | sin/|this one has no closing bar"
  "a token without backticks|s/$sin_row/| sin | tap 'S', tap 'I', tap 'N' |  | sin |/|the token cell is not a code span"
  "two code spans in the token cell|s/$sin_row/| \`sin\` \`x\` | tap 'S', tap 'I', tap 'N' |  | sin |/|the token cell is not a code span"
  "empty keyboard-mode cell|s/$sin_row/| \`sin\` |  |  | sin |/|has no keyboard-mode action"
  "empty Types cell|s/$sin_row/| \`sin\` | tap 'S', tap 'I', tap 'N' |  |  |/|has no \"Types\" entry"
  "a tab in a cell|s/$sin_row/| \`sin\` | tap 'S',\ttap 'I', tap 'N' |  | sin |/|a tab in a cell"
  "a broken UTF-8 character|s/␣/\\xe2\\x90/|invalid UTF-8"
  "template without the table's place|TEMPLATE:/^@TOKEN_TABLE@\$/d|no line @TOKEN_TABLE@"
  "template with an unknown placeholder|TEMPLATE:s/^.SH NAME\$/.SH @NAME@/|unknown placeholder"
)

failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r name script expected <<<"$case"
  # The sed scripts hold "|" too: the expected message is the last field, the script all between.
  expected="${case##*|}"
  script="${case#*|}"; script="${script%|*}"
  readme="$src/README.md" template="$src/man/quorvik.1.in"
  if [[ "$script" == TEMPLATE:* ]]; then
    sed "${script#TEMPLATE:}" "$template" >"$tmp/quorvik.1.in"; template="$tmp/quorvik.1.in"
    cmp -s "$template" "$src/man/quorvik.1.in" && { echo "FAILED: $name: the change did not apply"; failures=$((failures + 1)); continue; }
  else
    sed "$script" "$readme" >"$tmp/README.md"; readme="$tmp/README.md"
    cmp -s "$readme" "$src/README.md" && { echo "FAILED: $name: the change did not apply"; failures=$((failures + 1)); continue; }
  fi
  status=0
  generate "$readme" "$template" >/dev/null || status=$?
  message="$(cat "$tmp/err")"
  if [ "$status" -ne 0 ] && [[ "$message" == make-man-page:\ *:*:\ * ]] && [[ "$message" == *"$expected"* ]]; then
    echo "$name: refused: $message"
  else
    echo "FAILED: $name: exit status $status, message: ${message:-none} (expected: $expected)"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || fail "$failures broken inputs were not refused as expected"
echo "every broken input refused with its message"
