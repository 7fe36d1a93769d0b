#!/usr/bin/env bash
# Checks that each Debian package's Depends covers what its executables
# need of the C library: libc6 at least as new as the newest GLIBC_ symbol
# version any of them asks for, read off the ELF files themselves. A
# library needed that this check cannot vouch for fails it too.
#
#   tools/check-deb-depends.sh DEB...
set -euo pipefail
failed=false
for deb in "$@"; do
  work=$(mktemp -d)
  dpkg-deb -x "$deb" "$work"
  depends=$(dpkg-deb -f "$deb" Depends)
  promised=$(grep -oP 'libc6 \(>= \K[^)]+' <<<"$depends" || true)
  newest=""
  while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q $'\x7fELF' || continue
    while read -r library; do
      case "$library" in
        libc.so.6 | ld-linux-*.so.* | ld-linux.so.* ) ;;
        *) echo "$deb: ${file#"$work"} needs $library, which this check does not cover" >&2; failed=true ;;
      esac
    done < <(readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    while read -r version; do
      if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest"; then newest=$version; fi
    done < <(readelf -VW "$file" | grep -oP 'Name: GLIBC_\K[0-9.]+' | sort -u)
  done < <(find "$work" -type f -print0)
  rm -rf "$work"
  if [ -z "$newest" ]; then
    echo "$deb: no GLIBC_ version needed; Depends: $depends"
  elif [ -z "$promised" ]; then
    echo "$deb: needs GLIBC_$newest, but Depends ($depends) names no libc6 version" >&2
    failed=true
  elif dpkg --compare-versions "$promised" lt "$newest"; then
    echo "$deb: needs GLIBC_$newest, but Depends promises libc6 (>= $promised)" >&2
    failed=true
  else
    echo "$deb: needs GLIBC_$newest; Depends: $depends"
  fi
done
! $failed
