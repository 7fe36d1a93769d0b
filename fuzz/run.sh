#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on its committed seed corpus and
# fails on any finding (a crash, a failed check, a leak or a sanitizer
# report): libFuzzer then exits non-zero and leaves the input in build/fuzz/.
#
#   fuzz/run.sh [SECONDS_PER_TARGET]     default 60
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ -x build/fuzz/fuzz/line_grammar_fuzz ] || cmake --workflow --preset fuzz >/dev/null

for target in line_grammar map_list_reader round_trip; do
  work=build/fuzz/work/$target
  mkdir -p "$work"
  echo "fuzzing $target for ${seconds}s"
  if ! build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix=build/fuzz/"$target"- "$work" fuzz/corpus/$target >build/fuzz/$target.log 2>&1; then
    tail -n 40 build/fuzz/$target.log >&2
    echo "fuzz/run.sh: $target found a problem; see build/fuzz/$target.log" >&2
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' build/fuzz/$target.log || true
done
