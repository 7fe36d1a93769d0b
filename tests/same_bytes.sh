#!/usr/bin/env bash
# The same bytes everywhere: runs the seeded run of each build given (a
# build folder each; the x86-64, aarch64, s390x, armhf, i686, riscv64 and
# Windows builds in CI) on one input with one seed, each under its own
# emulator, and compares the output and config files byte for byte. Where a
# build also made the static executable that the archives carry, that and
# the dynamic executable run on the input within the one second that the
# clock rounds to, which seeds both alike, and must agree.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/cross-targets.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 50000 entries, past the picker's window, with every kind of line the
# reader converts: CR LF and LF, capitals and backslashes in names, quoted
# values with blanks, high bytes, a CR kept in a description, comments and
# blank lines.
python3 - "$work/in.txt" <<'PY'
import sys
out = bytearray()
for i in range(50000):
    k = i % 7
    if k == 0:
        out += b"Maps\\Map_%d \"Map number %d\"\r\n" % (i, i)
    elif k == 1:
        out += b"\"dm %d\" d%d // comment\n" % (i, i)
    elif k == 2:
        out += b"m%d\t\xe9t\xe9%d\r\r\n" % (i, i)
    elif k == 3:
        out += b"// a comment line\r\n\r\nx%d \"\"\n" % i
    elif k == 4:
        out += b"\xc9P%d \"%s\"\n" % (i, b"long " * (i % 150))
    else:
        out += b"map_%d desc_%d\n" % (i, i % 977)
open(sys.argv[1], "wb").write(bytes(out))
PY

# Sets `runner` to what runs a dynamic executable of the build folder $1
# here: wine, qemu with the cross sysroot's loader and libraries (so that a
# machine's own libc6:<arch> is never mixed in), or nothing.
runner_for() {
  local name
  name=$(basename "$1")
  runner=()
  if [ "$name" = windows ]; then
    runner=(env WINEPREFIX="$PWD/$1/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      /usr/lib/wine/wine64)
  elif emulator_for "$1"; then
    runner=(env QEMU_LD_PREFIX="/usr/$triplet" QEMU_SET_ENV="LD_LIBRARY_PATH=/usr/$triplet/lib" "${emulator[@]}")
  fi
}

first=""
for build in "$@"; do
  exe="$build/tests/seeded_run"
  name=$(basename "$build")
  [ "$name" != windows ] || exe="$exe.exe"
  runner_for "$build"
  "${runner[@]}" "$exe" 20261222 "$work/in.txt" "$work/$name.out" "$work/$name.cfg"
  [ -s "$work/$name.out" ]
  if [ -z "$first" ]; then
    first=$name
  else
    cmp "$work/$first.out" "$work/$name.out"
    cmp "$work/$first.cfg" "$work/$name.cfg"
  fi
  echo "$name: $(md5sum < "$work/$name.out" | cut -c1-32) $(wc -l < "$work/$name.out") lines"
done

# The tool seeds with the clock rounded to the nearest second, so the half
# seconds are where its seed changes: seed_second prints the second that the
# clock rounds to now, and start_at_a_seed sleeps to the next half second.
seed_second() {
  local now
  now=$(date +%s%N)
  echo $(((now + 500000000) / 1000000000))
}
start_at_a_seed() {
  local now left
  now=$(date +%s%N)
  left=$((1000000000 - (now + 500000000) % 1000000000))
  sleep "$((left / 1000000000)).$(printf %09d $((left % 1000000000)))"
}

# The first tenth of the input: short enough for both runs to fall in one
# second under an emulator.
head -c 300000 "$work/in.txt" | sed '$d' >"$work/short.txt"
for build in "$@"; do
  [ -x "$build/packaging/static/mapshuffle" ] || continue
  name=$(basename "$build")
  runner_for "$build"
  dynamic=("${runner[@]}")
  static=()  # the static executable needs no sysroot: none is given
  if emulator_for "$build"; then static=("${emulator[@]}" -L /nonexistent); fi
  agreed=false
  for _ in 1 2 3 4 5; do
    start_at_a_seed
    before=$(seed_second)
    "${dynamic[@]}" "$build/mapshuffle" "$work/short.txt" "$work/dynamic.out" "$work/dynamic.cfg"
    "${static[@]}" "$build/packaging/static/mapshuffle" "$work/short.txt" "$work/static.out" "$work/static.cfg"
    [ "$(seed_second)" = "$before" ] || continue
    cmp "$work/dynamic.out" "$work/static.out"
    cmp "$work/dynamic.cfg" "$work/static.cfg"
    agreed=true
    break
  done
  $agreed || { echo "$name: the two runs never fell in one seed's second" >&2; exit 1; }
  echo "$name static: $(md5sum < "$work/static.out" | cut -c1-32) $(wc -l < "$work/static.out") lines, as the dynamic one"
done
echo "the same bytes from: $*"
