#!/bin/sh

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Runs a fuzzer for a bounded time on a corpus of its own (created if missing) that starts from the
# committed seeds, and prints libFuzzer's final figures (also kept in <work directory>/summary.txt). On a finding it prints the end of the log,
# which names the input that was saved as crash-*/timeout-*/oom-* next to the corpus.
#   run-fuzzer.sh <fuzzer> <seconds> <work directory> <seed directory> <dictionary> [libFuzzer flags...]
# The flags after the five arguments come after the script's own, which they may override.
set -u
fuzzer="$1" seconds="$2" work="$3" seeds="$4" dictionary="$5"
shift 5
mkdir -p "$work/corpus"
log="$work/fuzz.log"
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
  -dict="$dictionary" -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds" >"$log" 2>&1
status=$?
grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|Done [0-9]+ runs|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' "$log" \
  | tee "$work/summary.txt"
if [ "$status" -ne 0 ]; then
  echo "the fuzzer stopped with status $status; the end of $log:"
  tail -n 60 "$log"
fi
exit "$status"
