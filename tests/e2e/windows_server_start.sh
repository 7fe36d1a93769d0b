#!/usr/bin/env bash
# The README's batch file for a server's start, run by cmd under wine as an
# operator's Windows would run it, with the server's command line made an
# echo: each start shuffles the master list and starts the server; a master
# list that cannot be read stops the start, with the tool's message and the
# batch file's, and leaves the last shuffle as it was.
#
#   tests/e2e/windows_server_start.sh MAPSHUFFLE.EXE EXAMPLES_FOLDER
#
# Needs wine64; status 77 is a skip.
set -euo pipefail

tool=$(realpath "${1:?usage: windows_server_start.sh MAPSHUFFLE.EXE EXAMPLES_FOLDER}")
examples=$(realpath "${2:?usage: windows_server_start.sh MAPSHUFFLE.EXE EXAMPLES_FOLDER}")
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?the windows preset sets WINEPREFIX}"
[ -x "$wine" ] || { echo "skipped: no $wine"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$tool" "$work/mapshuffle.exe"
cp "$examples/maplist.txt" "$work/maps.master.txt"
server='server.exe +exec server.cfg'
grep -q "^$server"$'\r$' "$examples/start-server.bat" || { echo "the batch file starts no '$server'"; exit 1; }
sed "s/^$server\r\$/echo server started\r/" "$examples/start-server.bat" >"$work/start-server.bat"

start() {  # cmd's output, its status after it
  local status=0 said
  said=$(cd "$work" && timeout 120 "$wine" cmd /c "Z:${work//\//\\}\\start-server.bat" 2>&1) || status=$?
  printf '%s|status %s' "${said//$'\r'/}" "$status"
}
sorted() { tr -d '\r' <"$1" | LC_ALL=C sort; }
expected_lines=$(tr -d '\r' <"$examples/maplist.txt" | grep -v '^//' | grep -c '[^[:space:]]')

failures=0
check() {  # what, wanted, got
  if [ "$2" != "$3" ]; then
    echo "$1: wanted [$2], got [$3]"
    failures=$((failures + 1))
  fi
}
master=$(md5sum <"$work/maps.master.txt")
for n in 1 2; do
  check "start $n" "server started|status 0" "$(start)"
  check "start $n: the new list's entries" "$expected_lines" "$(sorted "$work/maps.txt" | wc -l)"
  first=$(head -n 1 "$work/maps.txt" | cut -f 1)
  check "start $n: the first map" "set sv_first_map \"$first\"" "$(tr -d '\r' <"$work/first_map.cfg")"
  check "start $n: the master list" "$master" "$(md5sum <"$work/maps.master.txt")"
done
check "the new list is the master's entries" \
  "$(printf '%s\n' 'ctf_twin_spires	"Twin Spires, capture the flag"' 'dm lantern row	"Lantern Row market"' \
    'dm_glasshouse	"Glass house, two floors"' 'dm_ironworks	"The old ironworks"' 'dm_quarry	"Quarry at dusk"' \
    'dm_tidewater	"Tidewater"' 'maps/saltmarsh	"Saltmarsh flats"')" "$(sorted "$work/maps.txt")"
last=$(md5sum <"$work/maps.txt")
last_first=$(md5sum <"$work/first_map.cfg")
printf '"dm unclosed Unclosed\r\n' >"$work/maps.master.txt"
check "a master list that cannot be read" \
  "Invalid input file
The map list was not shuffled: the server is not started.|status 1" "$(start)"
check "a failed start: the last list" "$last" "$(md5sum <"$work/maps.txt")"
check "a failed start: the last config" "$last_first" "$(md5sum <"$work/first_map.cfg")"
[ "$failures" = 0 ] || exit 1
echo "the batch file shuffles at each start and stops on a failure"
