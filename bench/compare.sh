#!/usr/bin/env bash
# Times the release binary against the same sources built on the portable
# vector code that processors other than x86-64 run (the portable preset),
# the floor shuffle (bench/floor_shuffle.cpp, the least work any line
# shuffler does), `shuf FILE -o OUT` and `cat FILE > OUT` on synthetic map
# lists, in alternating runs, and prints medians, ratios, peak memory and the
# user and system time of the tool and of the copy;
# then plots time against entries into docs/performance.png.
#
#   bench/compare.sh            the full comparison (100, 1M and 10M entries,
#                               plus the sizes between them for the plot)
#   bench/compare.sh --smoke    a few seconds: small lists, two rounds, no plot
#
# Each command overwrites its own output file, as a start-up script replacing
# last run's list does. Lists and results go to $BENCH_DIR (default
# build/bench/data).
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=false
[ "${1:-}" = "--smoke" ] && smoke=true

for tool in hyperfine python3 /usr/bin/time shuf; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 1; }
done

[ -x build/bench/mapshuffle ] && [ -x build/bench/bench/generate_map_list ] && [ -x build/bench/bench/floor_shuffle ] ||
  cmake --workflow --preset bench >/dev/null
[ -x build/portable/mapshuffle ] ||
  { cmake --preset portable >/dev/null && cmake --build --preset portable --target mapshuffle >/dev/null; }
tool=$PWD/build/bench/mapshuffle
portable=$PWD/build/portable/mapshuffle
floor=$PWD/build/bench/bench/floor_shuffle
generate=$PWD/build/bench/bench/generate_map_list
data=${BENCH_DIR:-$PWD/build/bench/data}
mkdir -p "$data"

if $smoke; then
  table_sizes=(100 10000)
  plot_sizes=()
else
  table_sizes=(100 1000000 10000000)
  plot_sizes=(1000 10000 100000 300000 3000000)
fi

# Rounds per size: many for quick runs, fewer where a run takes seconds; a
# multiple of the ten orders below, so that each order runs equally often.
rounds_for() {
  if $smoke; then echo 2
  elif [ "$1" -le 100000 ]; then echo 40
  elif [ "$1" -le 1000000 ]; then echo 20
  else echo 10
  fi
}

list_for() {
  local file=$data/list-$1.txt
  [ -f "$file" ] || "$generate" "$1" "$file"
  echo "$file"
}

# One hyperfine call per round runs each command once, so the commands
# alternate and share whatever the machine is doing at the time. A command
# pays for the state that the one before it leaves: the pages it freed, the
# output it left for the disk to write. So the rounds take ten orders in
# which each command follows each other one twice (a balanced design for
# five); turning one order round would keep every command behind the same
# one. Before each run, `sync` writes out what the runs before it left for
# the disk, so that no command waits for another's output to reach the disk.
orders=("0 1 4 2 3" "1 2 0 3 4" "2 3 1 4 0" "3 4 2 0 1" "4 0 3 1 2"
  "3 2 4 1 0" "4 3 0 2 1" "0 4 1 3 2" "1 0 2 4 3" "2 1 3 0 4")
time_size() {
  local n=$1 list rounds
  list=$(list_for "$n")
  rounds=$(rounds_for "$n")
  local names=(mapshuffle portable floor shuf cat)
  local lines=(
    "$tool $list $data/out-tool.txt"
    "$portable $list $data/out-portable.txt"
    "$floor $list $data/out-floor.txt"
    "shuf $list -o $data/out-shuf.txt"
    "sh -c 'cat $list > $data/out-cat.txt'"
  )
  rm -f "$data"/round-"$n"-*.json
  for ((r = 0; r < rounds; ++r)); do
    local commands=()
    for c in ${orders[r % 10]}; do
      commands+=(-n "${names[c]}" "${lines[c]}")
    done
    hyperfine -N --runs 1 --style none --prepare sync --export-json "$data/round-$n-$r.json" "${commands[@]}" >/dev/null
  done
}

# Peak resident set in KiB, the median of three runs.
peak_kib() {
  local runs=()
  for _ in 1 2 3; do
    runs+=("$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

for n in "${table_sizes[@]}" "${plot_sizes[@]}"; do
  time_size "$n"
done

# The tool's own growth from 1M to 10M entries, timed side by side with
# nothing else in between: shuf and cat leave the page cache and the free
# memory in states of their own, which the table's rows share. Each size
# overwrites an output of its own size, as in the table: truncating the 10M
# output would cost the 1M run as much as its own work.
if ! $smoke; then
  small=$(list_for 1000000)
  large=$(list_for 10000000)
  rm -f "$data"/growth-*.json
  for ((r = 0; r < 9; ++r)); do
    if ((r % 2)); then order=(-n 10M "$tool $large $data/out-tool-10M.txt" -n 1M "$tool $small $data/out-tool-1M.txt")
    else order=(-n 1M "$tool $small $data/out-tool-1M.txt" -n 10M "$tool $large $data/out-tool-10M.txt"); fi
    hyperfine -N --runs 1 --style none --prepare sync --export-json "$data/growth-$r.json" "${order[@]}" >/dev/null
  done
fi

for n in "${table_sizes[@]}"; do
  list=$(list_for "$n")
  echo "$n $(peak_kib "$tool" "$list" "$data/out-tool.txt") $(peak_kib shuf "$list" -o "$data/out-shuf.txt")"
done >"$data/memory.txt"

python3 - "$data" "$smoke" "${table_sizes[@]}" -- "${plot_sizes[@]}" <<'PY'
import glob, json, statistics, sys

data, smoke = sys.argv[1], sys.argv[2] == "true"
rest = sys.argv[3:]
split = rest.index("--")
table_sizes = [int(n) for n in rest[:split]]
plot_sizes = [int(n) for n in rest[split + 1:]]

def results(pattern):
    """Every run that hyperfine exported into the files of `pattern`."""
    return [r for path in glob.glob(f"{data}/{pattern}") for r in json.load(open(path))["results"]]

def times(pattern):
    runs = {}
    for result in results(pattern):
        runs.setdefault(result["command"], []).extend(result["times"])
    return runs

def cpu(n, command):
    """Median user and system time of a command's runs at n entries."""
    runs = [(r["user"], r["system"]) for r in results(f"round-{n}-*.json") if r["command"] == command]
    return statistics.median(u for u, _ in runs), statistics.median(s for _, s in runs)

def fmt(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"

memory = {}
for line in open(f"{data}/memory.txt"):
    n, tool_kib, shuf_kib = map(int, line.split())
    memory[n] = (tool_kib, shuf_kib)

print("| entries | mapshuffle (min-max) | portable build (min-max) | floor shuffle (min-max) | shuf (min-max) "
      "| cat (min-max) | portable / mapshuffle | / floor | / shuf | / cat | peak memory, mapshuffle / shuf |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
medians = {}
for n in table_sizes + plot_sizes:
    runs = times(f"round-{n}-*.json")
    m = {name: statistics.median(t) for name, t in runs.items()}
    medians[n] = m
    if n not in table_sizes:
        continue
    spread = {name: f"{fmt(m[name])} ({fmt(min(t))}-{fmt(max(t))})" for name, t in runs.items()}
    tool_kib, shuf_kib = memory[n]
    print(f"| {n:,} | {spread['mapshuffle']} | {spread['portable']} | {spread['floor']} | {spread['shuf']} "
          f"| {spread['cat']} | {m['portable'] / m['mapshuffle']:.2f} "
          f"| {m['mapshuffle'] / m['floor']:.2f} | {m['mapshuffle'] / m['shuf']:.2f} | {m['mapshuffle'] / m['cat']:.2f} "
          f"| {tool_kib / 1024:.1f} MiB / {shuf_kib / 1024:.1f} MiB = {tool_kib / shuf_kib:.2f} |")
if 1000000 in medians and 10000000 in medians:
    growth = {name: medians[10000000][name] / medians[1000000][name] for name in ("mapshuffle", "floor")}
    print(f"\nFrom the table, 10M entries take {growth['mapshuffle']:.1f} times the 1M time "
          f"(the floor shuffle {growth['floor']:.1f} times).")
    alone = times("growth-*.json")
    if alone:
        small, large = statistics.median(alone["1M"]), statistics.median(alone["10M"])
        print(f"Timed alone, side by side: 1M {fmt(small)} ({fmt(min(alone['1M']))}-{fmt(max(alone['1M']))}), "
              f"10M {fmt(large)} ({fmt(min(alone['10M']))}-{fmt(max(alone['10M']))}): {large / small:.1f} times.")

# On one thread a run takes at least its user time plus its system time,
# while the copy's time is nearly all system time: the tool's user time
# against the copy's whole time says how near one thread can come to it.
# The kernel counts CPU time by its clock ticks, so only runs of many ticks
# show it.
cpu_sizes = [n for n in table_sizes if n >= 1000000]
if cpu_sizes:
    print("\n| entries | mapshuffle user | mapshuffle system | cat user | cat system | mapshuffle user / cat |")
    print("|---:|---:|---:|---:|---:|---:|")
for n in cpu_sizes:
    tool_user, tool_system = cpu(n, "mapshuffle")
    cat_user, cat_system = cpu(n, "cat")
    print(f"| {n:,} | {fmt(tool_user)} | {fmt(tool_system)} | {fmt(cat_user)} | {fmt(cat_system)} "
          f"| {tool_user / medians[n]['cat']:.2f} |")

with open(f"{data}/plot.dat", "w") as out:
    for n in sorted(medians):
        m = medians[n]
        out.write(f"{n} {m['mapshuffle']} {m['shuf']} {m['cat']} {m['floor']} {m['portable']}\n")
PY

if ! $smoke && command -v gnuplot >/dev/null; then
  gnuplot <<GP
set terminal pngcairo size 800,500 font ",11"
set output "docs/performance.png"
set title "Shuffling a synthetic map list (median wall time, this machine)"
set xlabel "entries"
set ylabel "seconds"
set logscale xy
set format x "10^{%L}"
set key top left
set grid
plot "$data/plot.dat" using 1:2 with linespoints title "mapshuffle", \
     "" using 1:3 with linespoints title "shuf FILE -o OUT", \
     "" using 1:4 with linespoints title "cat FILE > OUT", \
     "" using 1:5 with linespoints title "floor shuffle", \
     "" using 1:6 with linespoints title "mapshuffle, portable build"
GP
  echo "plot: docs/performance.png"
fi
