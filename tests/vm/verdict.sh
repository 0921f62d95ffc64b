#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Judges a test VM's serial log: writes it as plain text (no CRs, no terminal escapes) to TEXT,
# prints the CHECK lines (of one group, "CHECK <group>/<name>: ..."), and passes when the guest
# printed "RESULT: PASS" (with a group: when that group ended, "GROUP <group> done", and none of
# its checks failed). On failure it prints the log's text, or the group's lines.
#
# Usage: verdict.sh SERIAL-LOG TEXT [GROUP]
set -euo pipefail
log=$1 text=$2 group=${3:-}
[ -f "$log" ] || { echo "verdict: no serial log $log" >&2; exit 1; }
tr -d '\r' < "$log" | sed -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\x1bc//g' > "$text"

if [ -z "$group" ]; then
  grep -a -E '^CHECK ' "$text" || true
  if grep -a -q -x 'RESULT: PASS' "$text"; then
    echo "verdict: RESULT: PASS"
    exit 0
  fi
  echo "verdict: the guest did not pass; its serial log:"
  cat "$text"
  exit 1
fi

# The lines of one group: from "GROUP <group>" to "GROUP <group> done".
lines=$(awk -v g="$group" '$0 == "GROUP " g { on = 1 } on { print } $0 == "GROUP " g " done" { on = 0 }' "$text")
if [ -z "$lines" ]; then
  echo "verdict: the guest never started the checks of $group; the end of its serial log:"
  tail -n 40 "$text"
  exit 1
fi
printf '%s\n' "$lines" | grep -a -E "^CHECK $group/" || true
passed=$(printf '%s\n' "$lines" | grep -a -c -E "^CHECK $group/.*: PASS$" || true)
failed=$(printf '%s\n' "$lines" | grep -a -c -E "^CHECK $group/.*: FAIL$" || true)
if ! printf '%s\n' "$lines" | grep -a -q -x "GROUP $group done"; then
  echo "verdict: the checks of $group did not finish; what the guest wrote:"
  printf '%s\n' "$lines"
  tail -n 20 "$text"
  exit 1
fi
if [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
  echo "verdict: $group: $passed passed, $failed failed; what the guest wrote:"
  printf '%s\n' "$lines" | grep -a -v -E '^CHECK .*: PASS$'
  exit 1
fi
echo "verdict: $group: all $passed checks passed"
