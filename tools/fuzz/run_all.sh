#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a number of executions,
# each over its growing corpus (build-fuzz/corpus/NAME) seeded from the
# tree, and prints one line per target: executions and findings. A finding
# leaves its input in build-fuzz/findings/NAME/ and the sanitizer's report
# in build-fuzz/findings/NAME.log. Exit status 1 when any target found one.
# Usage: run_all.sh BUILD_DIR RUNS
set -uo pipefail
build=$1
runs=$2
found_any=0
printf '%-22s %12s  %s\n' target executions findings
while read -r name corpus; do
  [ -n "$name" ] || continue
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  log="$build/findings/$name.log"
  "$build/fuzz/$name" -runs="$runs" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name/" "$build/corpus/$name" "$corpus" > "$log" 2>&1
  executed=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
  findings=$(find "$build/findings/$name" -type f | wc -l)
  if [ "$findings" -gt 0 ] || ! grep -q 'stat::number_of_executed_units' "$log"; then
    found_any=1
    printf '%-22s %12s  %s (see %s)\n' "$name" "${executed:-?}" "$findings" "$log"
  else
    printf '%-22s %12s  %s\n' "$name" "$executed" 0
  fi
done < "$build/fuzz/targets.txt"
exit $found_any
