#!/usr/bin/env bash
# Checks that the shipped binaries keep their hardening, so that a change of
# flags cannot drop it silently. ELF files: a position-independent
# executable, full RELRO (GNU_RELRO and BIND_NOW), the stack protector, and
# fortified calls. (The x86-64 build compiles with -fcf-protection, but the
# static C++ runtime it links carries no CET marking, so the executable has
# none either: nothing to check there.) Windows images:
# HIGH_ENTROPY_VA, DYNAMIC_BASE and NX_COMPAT. Debian packages: lintian
# reports no hardening tag.
#
#   tools/check-hardening.sh FILE...   (.exe, .deb, or an ELF executable)
set -euo pipefail
failed=false
fail() {
  echo "$1: $2" >&2
  failed=true
}
for file in "$@"; do
  case "$file" in
  *.exe)
    flags=$(x86_64-w64-mingw32-objdump -p "$file")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
      grep -qw "$flag" <<<"$flags" || fail "$file" "no $flag"
    done
    ;;
  *.deb)
    tags=$(lintian -I "$file" 2>/dev/null | grep -o 'hardening-[a-z-]*' || true)
    [ -z "$tags" ] || fail "$file" "lintian reports $tags"
    ;;
  *)
    grep -q 'Type: *DYN' <<<"$(readelf -hW "$file")" || fail "$file" "not a position-independent executable"
    grep -q GNU_RELRO <<<"$(readelf -lW "$file")" || fail "$file" "no GNU_RELRO"
    grep -q BIND_NOW <<<"$(readelf -dW "$file")" || fail "$file" "no BIND_NOW"
    symbols=$(readelf --dyn-syms -W "$file")
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$file" "no stack protector"
    grep -qE '__[a-z_]+_chk@' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" || fail "$file" "no fortified call"
    ;;
  esac
done
$failed && exit 1
echo "hardened: $*"
