#!/usr/bin/env bash
# In-place runs of the Windows build under wine, each meeting what can break
# an in-place run there: a full disk, another hard link, a folder that takes
# no new file, a program that holds the list without sharing its deletion,
# or a kill. Each verdict says what the run printed and left, and must be
# its case's own line:
#
#   tests/e2e/windows_in_place.sh MAPSHUFFLE.EXE HOLD_FILE.EXE
#
# Drive S: is a tmpfs of 256 KiB, mapped in the wine prefix that the windows
# preset sets, and filled to a given number of free pages for each case;
# the million-line lists lie on the disk of the build. Needs root (for the
# mount), wine64, python3 and chattr; status 77 is a skip.
set -euo pipefail

tool=$(realpath "${1:?usage: windows_in_place.sh MAPSHUFFLE.EXE HOLD_FILE.EXE}")
holder=$(realpath "${2:?usage: windows_in_place.sh MAPSHUFFLE.EXE HOLD_FILE.EXE}")
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?the windows preset sets WINEPREFIX}"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root, to mount the small drive"; exit 77; }
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
drive=$work/s
big=$work/big
mkdir "$drive" "$big"
mount -t tmpfs -o size=256k tmpfs "$drive" || { echo "skipped: no tmpfs to mount"; exit 77; }
ln -sfn "$drive" "$WINEPREFIX/dosdevices/s:"
cleanup() {
  rm -f "$work"/ready*
  sleep 0.1
  chattr -R -i "$drive" 2>/dev/null || true
  rm -f "$WINEPREFIX/dosdevices/s:"
  umount "$drive"
  rm -rf "$work"
}
trap cleanup EXIT

windows() { echo "Z:${1//\//\\}"; }  # a unix path as wine names it
state() { python3 "$here/windows_list_state.py" "$@"; }

# Fills the drive so that `pages` pages are free.
free_bytes() { df -B1 --output=avail "$drive" | tail -1 | tr -d ' '; }
fill() {
  rm -f "$drive/filler"
  head -c $(($(free_bytes) - $1 * 4096)) /dev/zero >"$drive/filler"
  [ "$(free_bytes)" = $(($1 * 4096)) ] || { echo "cannot leave $1 pages free" >&2; exit 1; }
}

# Runs the tool on `list` in place, as wine names it; its status and message.
run() {
  local status=0
  "$wine" "$tool" "$1" "$1" 2>"$work/err" || status=$?
  echo "status $status, $(tr -d '\r\n' <"$work/err")"
}

# The files a folder holds, but the filler and the first list's copy.
files() { (cd "$1" && ls -A | grep -v -e '^filler$' -e '^old$' | tr '\n' ' ' | sed 's/ $//'); }

# Starts the holder on `file`, sharing what `share` says (see the holder),
# and waits until it holds it.
hold() {
  "$wine" "$holder" "$(windows "$1")" "$(windows "$work/ready")" ${2:+"$2"} >/dev/null 2>&1 &
  for _ in $(seq 200); do [ -e "$work/ready" ] && return; sleep 0.05; done
  echo "the holder never held $1" >&2
  exit 1
}
let_go() { rm -f "$work/ready"; wait; }

# A small list on S:, 2 pages now and 3 once shuffled.
small_list() {
  find "$drive" -mindepth 1 -delete
  mkdir -p "$drive/$1"
  python3 -c "import sys; sys.stdout.write(''.join('m%07d d%07d\n' % (i, i) for i in range(400)))" >"$drive/$1/list.txt"
  cp "$drive/$1/list.txt" "$drive/old"
}

case_line() {  # name, folder on S: (may be empty), what the run did
  local folder=$drive/$2
  echo "$1: $3, LIST $(state "$folder/list.txt" "$drive/old"), FILES $(files "$folder")"
}

verdicts=()
verdict() { verdicts+=("$1"); echo "$1"; }

# A full disk: the old list stays whole.
small_list ""
fill 0
verdict "$(case_line one-link-full "" "$(run 'S:\list.txt')")"

small_list ""
ln "$drive/list.txt" "$drive/twin.txt"
fill 0
line=$(case_line hard-linked-full "" "$(run 'S:\list.txt')")
verdict "$line, TWIN $(state "$drive/twin.txt" "$drive/old")"

# The list read by its other name: the same file, told by its ID.
small_list ""
ln "$drive/list.txt" "$drive/twin.txt"
fill 0
status=0
"$wine" "$tool" 'S:\twin.txt' 'S:\list.txt' 2>"$work/err" || status=$?
line=$(case_line hard-linked-full-read-by-its-other-name "" "status $status, $(tr -d '\r\n' <"$work/err")")
verdict "$line, TWIN $(state "$drive/twin.txt" "$drive/old")"

small_list box
chattr +i "$drive/box"
fill 0
verdict "$(case_line no-new-file-full box "$(run 'S:\box\list.txt')")"
chattr -i "$drive/box"

# A list that another program holds without sharing writing: refused
# before anything is written.
small_list ""
hold "$drive/list.txt" r
line=$(case_line held-without-sharing-writing "" "$(run 'S:\list.txt')")
let_go
verdict "$line"

# Through a symbolic link: the file it leads to is replaced, and the link
# stays a link.
small_list lists
ln -s lists/list.txt "$drive/link.txt"
line=$(run 'S:\link.txt')
verdict "symlinked: $line, LIST $(state "$drive/lists/list.txt" "$drive/old"), LINK $(readlink "$drive/link.txt")"

# No new file in the folder: the list staged elsewhere and copied over it.
small_list box
chattr +i "$drive/box"
inode=$(stat -c %i "$drive/box/list.txt")
line=$(case_line no-new-file box "$(run 'S:\box\list.txt')")
chattr -i "$drive/box"
verdict "$line, INODE $([ "$(stat -c %i "$drive/box/list.txt")" = "$inode" ] && echo SAME || echo NEW)"

# Held by a program that shares no deletion: no move, the copy over it.
small_list ""
hold "$drive/list.txt"
fill 3
line=$(case_line held-3-pages-free "" "$(run 'S:\list.txt')")
let_go
verdict "$line"

small_list ""
hold "$drive/list.txt"
inode=$(stat -c %i "$drive/list.txt")
line=$(case_line held "" "$(run 'S:\list.txt')")
let_go
verdict "$line, INODE $([ "$(stat -c %i "$drive/list.txt")" = "$inode" ] && echo SAME || echo NEW)"

# Nothing in the way: the move, and what the old file carries.
for mode in 644 600; do
  small_list ""
  chmod "$mode" "$drive/list.txt"
  "$wine" attrib +s 'S:\list.txt' >/dev/null
  inode=$(stat -c %i "$drive/list.txt")
  line=$(case_line "mode-$mode" "" "$(run 'S:\list.txt')")
  attributes=$("$wine" attrib 'S:\list.txt' | tr -d '\r' | sed 's/ *S:\\.*//; s/ //g')
  verdict "$line, INODE $([ "$(stat -c %i "$drive/list.txt")" = "$inode" ] && echo SAME || echo NEW), MODE $(stat -c %a "$drive/list.txt"), ATTRIBUTES $attributes"
done

# A million lines, and the run killed when the list's size first changes:
# the list is whole, old or new. (Where the new list is complete under its
# hidden name, and where a list written over has room for the new one,
# replace_test looks at what the run leaves, at those very steps.)
python3 -c "import sys; sys.stdout.write(''.join('m%07d d%07d\n' % (i, i) for i in range(1000000)))" >"$big/million"
cp "$big/million" "$big/list.txt"
"$wine" "$tool" "$(windows "$big/list.txt")" "$(windows "$big/list.txt")" 2>/dev/null &
run=$!
seen=$(python3 "$here/windows_list_state.py" --watch "$run" "$big" "$(stat -c %s "$big/list.txt")")
wait "$run" 2>/dev/null || true
list=$(state "$big/list.txt" "$big/million")
list=${list/#OLD/WHOLE}
verdict "killed-when-the-list-changes: $seen, LIST ${list/#NEW/WHOLE}"

expected=(
  'one-link-full: status 255, File write error: S:\list.txt, LIST OLD, FILES list.txt'
  'hard-linked-full: status 255, File write error: S:\list.txt, LIST OLD, FILES list.txt twin.txt, TWIN OLD'
  'hard-linked-full-read-by-its-other-name: status 255, File write error: S:\list.txt, LIST OLD, FILES list.txt twin.txt, TWIN OLD'
  'no-new-file-full: status 255, File write error: S:\box\list.txt, LIST OLD, FILES list.txt'
  'held-without-sharing-writing: status 255, File create error: S:\list.txt, LIST OLD, FILES list.txt'
  'symlinked: status 0, , LIST NEW, LINK lists/list.txt'
  'no-new-file: status 0, , LIST NEW, FILES list.txt, INODE SAME'
  'held-3-pages-free: status 255, File write error: S:\list.txt, LIST OLD, FILES list.txt'
  'held: status 0, , LIST NEW, FILES list.txt, INODE SAME'
  'mode-644: status 0, , LIST NEW, FILES list.txt, INODE NEW, MODE 644, ATTRIBUTES AS'
  'mode-600: status 0, , LIST NEW, FILES list.txt, INODE SAME, MODE 600, ATTRIBUTES AS'
  'killed-when-the-list-changes: seen, LIST WHOLE'
)
status=0
for i in "${!expected[@]}"; do
  if [ "${verdicts[$i]}" != "${expected[$i]}" ]; then
    echo "expected: ${expected[$i]}" >&2
    status=1
  fi
done
exit $status
