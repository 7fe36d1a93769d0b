#!/usr/bin/env bash
# Times the two Linux executables that ship, the archives' static PIE and
# the Debian package's dynamic one, against `cat FILE` of the same list,
# side by side in one hyperfine run: a 100-entry list, where start-up is
# most of the time, and a 1M-entry one. Prints medians and the ratios to
# cat.
#
#   bench/startup.sh [RUNS]   (runs per command on the short list; 500)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
command -v hyperfine >/dev/null || { echo "startup.sh: hyperfine is missing" >&2; exit 1; }
cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
[ -x build/bench/bench/generate_map_list ] ||
  { cmake --preset bench >/dev/null && cmake --build --preset bench --target generate_map_list >/dev/null; }
data=${BENCH_DIR:-$PWD/build/bench/data}
mkdir -p "$data"
static=$PWD/build/release/packaging/static/mapshuffle
dynamic=$PWD/build/release/mapshuffle

for n in 100 1000000; do
  list=$data/list-$n.txt
  [ -f "$list" ] || build/bench/bench/generate_map_list "$n" "$list"
  count=$runs warmup=50
  [ "$n" -le 100 ] || { count=20 warmup=2; }
  hyperfine -N --style none --warmup "$warmup" --runs "$count" --export-json "$data/startup-$n.json" \
    -n cat "cat $list" \
    -n static "$static $list $data/startup-static.txt" \
    -n dynamic "$dynamic $list $data/startup-dynamic.txt" >/dev/null
  python3 - "$data/startup-$n.json" "$n" <<'PY'
import json, statistics, sys
results = {r["command"]: statistics.median(r["times"]) for r in json.load(open(sys.argv[1]))["results"]}
cat = results["cat"]
for name, median in results.items():
    print(f"{sys.argv[2]:>8} entries  {name:<8} {median * 1000:9.3f} ms  {median / cat:5.2f}x cat")
PY
done
