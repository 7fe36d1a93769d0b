#!/usr/bin/env bash
# Times the two Linux executables that ship, the archives' static PIE and
# the Debian package's dynamic one, against `cat FILE > OUT` of the same list,
# side by side in one hyperfine run: a 100-entry list, where start-up is
# most of the time, and a 1M-entry one. Prints medians and the ratios to
# cat.
#
#   bench/startup.sh [RUNS]   (runs per command on the short list; 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is missing" >&2; exit 1; }
cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
[ -x build/bench/bench/generate_map_list ] ||
  { cmake --preset bench >/dev/null && cmake --build --preset bench --target generate_map_list >/dev/null; }
data=${BENCH_DIR:-$PWD/build/bench/data}
mkdir -p "$data"
static=$PWD/build/release/packaging/static/mapshuffle
dynamic=$PWD/build/release/mapshuffle

# Many short rounds, each running every command in turn, so that whatever
# else the machine does falls on all of them alike; medians over all rounds.
for n in 100 1000000; do
  list=$data/list-$n.txt
  [ -f "$list" ] || build/bench/bench/generate_map_list "$n" "$list"
  rounds=20 count=$((runs / 20)) warmup=5
  [ "$n" -le 100 ] || { rounds=10 count=2 warmup=1; }
  rm -f "$data"/startup-"$n"-*.json
  for round in $(seq "$rounds"); do
    # cat's standard output is a file, as mapshuffle's output is: what cat
    # does to /dev/null is cheaper than a copy.
    hyperfine -N --style none --warmup "$warmup" --runs "$count" --export-json "$data/startup-$n-$round.json" \
      --output "$data/startup-cat.txt" \
      -n cat "cat $list" \
      -n static "$static $list $data/startup-static.txt" \
      -n dynamic "$dynamic $list $data/startup-dynamic.txt" >/dev/null
  done
  python3 - "$n" "$data"/startup-"$n"-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[2:]:
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
cat = statistics.median(times["cat"])
for name, values in times.items():
    median = statistics.median(values)
    print(f"{sys.argv[1]:>8} entries  {name:<8} {median * 1000:9.3f} ms  {median / cat:5.2f}x cat  ({len(values)} runs)")
PY
done
