#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test stage in scripts/stages/ in order.
# Each stage builds what it tests and runs it through ctest; a summary of all stages comes last.
# Run one stage alone with: scripts/test.sh <stage name>, e.g. scripts/test.sh unit
set -uo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install-deps.sh build 'test*' || exit 1

mkdir -p build/stage-logs
results=()
failed=0
for stage in scripts/stages/*.sh; do
  name="$(basename "$stage" .sh)"
  name="${name#*-}"
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  log="build/stage-logs/$name.log"
  echo "==== stage $name ===="
  start=$SECONDS
  bash "$stage" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  summary="$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)"
  [ -n "$summary" ] || summary="(no test summary)"
  if [ "$status" -eq 0 ]; then verdict=passed; else verdict="FAILED (exit $status)"; failed=1; fi
  results+=("$(printf '%-12s %-18s %4ss  %s' "$name" "$verdict" "$((SECONDS - start))" "$summary")")
  cd "$root"
done

echo
echo "==== summary ===="
for line in "${results[@]}"; do echo "$line"; done
if [ "$failed" -ne 0 ]; then
  echo "Some stages FAILED; their logs are in build/stage-logs/."
  exit 1
fi
echo "All stages passed."
