#!/usr/bin/env bash
# Builds the checked-out commit twice, from two fresh clones in two folders
# at two different times, and compares what ships byte for byte: the
# stripped Linux binaries (static and dynamic) and the Windows one, the
# .deb, the RPM, the tgz and the zip, and the armhf, armel, i686 and riscv64
# archives, their static executables and their Debian packages. On a
# difference it shows what differs with diffoscope, where that is installed
# (Debian's diffoscope-minimal).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() {
  local tree=$1
  git clone -q . "$tree"
  (
    cd "$tree"
    cmake --workflow --preset packages >/dev/null
    cmake --preset windows -DBUILD_TESTING=OFF >/dev/null
    cmake --build build/windows --target package >/dev/null
    for target in armhf armel i686 riscv64; do
      cmake --preset "$target" -DBUILD_TESTING=OFF >/dev/null
      cmake --build "build/$target" --target package >/dev/null
    done
  )
}
build "$work/first"
sleep 2  # a build at another second: no time of the build may show
build "$work/second/deeper"

same=true
# The stripped binaries as cpack staged them for the archives.
for file in release/_CPack_Packages/Linux/TGZ/*/static/*/bin/mapshuffle \
  release/_CPack_Packages/Linux/DEB/*/*/usr/bin/mapshuffle release/mapshuffle_*_amd64.deb \
  release/mapshuffle-*.x86_64.rpm release/mapshuffle-*-Linux.tar.gz release/SHA256SUMS windows/_CPack_Packages/win64/ZIP/*/dynamic/*/bin/mapshuffle.exe \
  windows/mapshuffle-*-win64.zip windows/mapshuffle-*-win64.zip.sha256 \
  armhf/_CPack_Packages/Linux-armhf/TGZ/*/static/*/bin/mapshuffle armhf/mapshuffle_*_armhf.deb \
  armhf/mapshuffle-*-Linux-armhf.tar.gz armhf/SHA256SUMS armel/_CPack_Packages/Linux-armel/TGZ/*/static/*/bin/mapshuffle \
  armel/mapshuffle-*-Linux-armel.tar.gz armel/SHA256SUMS i686/_CPack_Packages/Linux-i686/TGZ/*/static/*/bin/mapshuffle \
  i686/mapshuffle_*_i386.deb i686/mapshuffle-*-Linux-i686.tar.gz i686/SHA256SUMS \
  riscv64/_CPack_Packages/Linux-riscv64/TGZ/*/static/*/bin/mapshuffle riscv64/mapshuffle-*-Linux-riscv64.tar.gz \
  riscv64/SHA256SUMS; do
  # shellcheck disable=SC2086,SC2116 # echo expands the pattern to the one file it names
  a=$(echo "$work"/first/build/$file)
  # shellcheck disable=SC2086,SC2116
  b=$(echo "$work"/second/deeper/build/$file)
  if cmp -s "$a" "$b"; then
    echo "same bytes: ${a#"$work"/first/}"
  else
    echo "DIFFERENT: build/$file" >&2
    same=false
    if command -v diffoscope >/dev/null; then
      diffoscope "$a" "$b" >&2 || true
    else
      echo "(diffoscope is not installed: no account of the difference)" >&2
    fi
  fi
done
$same
