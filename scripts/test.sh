#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Quorvik developers
#
# SPDX-License-Identifier: MIT

# Installs what the tests need, then builds and runs every test stage in scripts/stages/ in order.
# Each stage builds what it tests and runs it through ctest; a summary of all stages comes last.
# Run one stage alone with: scripts/test.sh <stage name>, e.g. scripts/test.sh unit
set -uo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install-deps.sh build 'test*' || exit 1

mkdir -p build/stage-logs
ARGS="$*"
selected() { [ -z "$ARGS" ] || [[ " $ARGS " == *" $1 "* ]]; } # STAGE: asked for, or no stage named

# The test VM's kernel and roots, and the Debian 13 root that the debian-13 stage builds in, take
# minutes to make: they are made in the background from the start, while the stages before the
# VM's build and test, so that those find them made.
roots=() # besides the wayland stage's, which the package stage uses too
for name in gnome kde wayland-13 gnome-13 kde-13 debian-13; do selected "$name" && roots+=("$name"); done
selected package-13 && ! selected wayland-13 && roots+=(wayland-13)
if selected wayland || selected package || [ ${#roots[@]} -gt 0 ]; then
  source tests/vm/prepare.sh
  vm_prepare_all_start build/stage-logs/vm-prepare.log "${roots[@]}"
  trap vm_prepare_all_stop EXIT
  echo "test: the VM's kernel and roots are being made in the background (build/stage-logs/vm-prepare.log)"
fi

results=()
failed=0
for stage in scripts/stages/*.sh; do
  name="$(basename "$stage" .sh)"
  name="${name#*-}"
  selected "$name" || continue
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

if [ ${#results[@]} -eq 0 ]; then
  echo "test: no stage is named \"$ARGS\"; the stages: $(ls scripts/stages | sed 's/^[0-9]*-//; s/\.sh$//' | paste -sd ' ')" >&2
  exit 2
fi

echo
echo "==== summary ===="
for line in "${results[@]}"; do echo "$line"; done
if [ "$failed" -ne 0 ]; then
  echo "Some stages FAILED; their logs are in build/stage-logs/."
  exit 1
fi
echo "All stages passed."
