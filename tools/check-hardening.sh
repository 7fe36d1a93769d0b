#!/usr/bin/env bash
# Checks that the shipped binaries keep their hardening, so that a change of
# flags cannot drop it silently.
#
# ELF executables, dynamic, static PIE or plain static, as built (with
# their symbol table; the packages carry them stripped, and CI checks that
# they are these files stripped): a position-independent executable, or a
# static one with no loader where the C library offers no static PIE (its
# code at fixed addresses, but nothing of it is looked up at run time);
# RELRO, full where there is a dynamic section to bind (GNU_RELRO and
# BIND_NOW); a stack that is not executable (GNU_STACK without E); and in
# the tool's own code (its functions in namespace platform, and main) calls
# to the stack protector's failure, on x86-64 an endbr64 at the start of
# main (-fcf-protection), and calls to the fortified functions (__*_chk).
# A static binary holds all of libc, so the symbols alone prove nothing
# there: the code is read. Where the tool's code makes no call whose buffer
# size the compiler knows, there is nothing to fortify; then the build's
# compile_commands.json must show _FORTIFY_SOURCE on every source of the
# tool. (No ELF file is CET-marked: Debian's libc.a, start-up files and
# static C++ runtime carry no marking, and marking the whole file would
# vouch for their code too.)
#
# Windows images: HIGH_ENTROPY_VA, DYNAMIC_BASE and NX_COMPAT. Debian
# packages: lintian reports no hardening tag.
#
#   tools/check-hardening.sh FILE...   (.exe, .deb, or an ELF executable)
set -euo pipefail
sources=$(cd "$(dirname "$0")/.." && pwd)/src/
failed=false
fail() {
  echo "$1: $2" >&2
  failed=true
}

# The compile commands of the build that made an executable: the nearest
# compile_commands.json in the folders above it.
compile_commands() {
  local folder
  folder=$(dirname "$(realpath "$1")")
  while [ "$folder" != / ]; do
    [ -f "$folder/compile_commands.json" ] && { echo "$folder/compile_commands.json"; return; }
    folder=$(dirname "$folder")
  done
}

check_elf() {
  local file=$1 header machine objdump code
  local segments
  header=$(readelf -hW "$file")
  segments=$(readelf -lW "$file")
  if grep -q 'Type: *EXEC' <<<"$header"; then
    # A plain static executable: none of it is bound at run time.
    ! grep -q INTERP <<<"$segments" || fail "$file" "not a position-independent executable"
    ! readelf -dW "$file" | grep -q NEEDED || fail "$file" "not a position-independent executable"
  else
    grep -q 'Type: *DYN' <<<"$header" || fail "$file" "not a position-independent executable"
    grep -q BIND_NOW <<<"$(readelf -dW "$file")" || fail "$file" "no BIND_NOW"
  fi
  grep -q GNU_RELRO <<<"$segments" || fail "$file" "no GNU_RELRO"
  grep -qE 'GNU_STACK +(0x[0-9a-f]+ +){5}RW +0x' <<<"$segments" || fail "$file" "an executable stack"
  if ! readelf -SW "$file" | grep -q ' \.symtab '; then
    fail "$file" "no symbol table: check the executable as built, before stripping"
    return
  fi
  machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
  case "$machine" in
    AArch64) objdump=aarch64-linux-gnu-objdump ;;
    "IBM S/390") objdump=s390x-linux-gnu-objdump ;;
    ARM) objdump=arm-linux-gnueabihf-objdump ;;
    RISC-V) objdump=riscv64-linux-gnu-objdump ;;
    *) objdump=objdump ;;
  esac
  # The disassembly of the tool's own functions, each line led by its
  # function's name.
  code=$("$objdump" -d --no-show-raw-insn -C "$file" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); name = substr(name, 1, length(name) - 2); next }
    name ~ /^platform::/ || name == "main" { print name "\t" $0 }')
  [ -n "$code" ] || { fail "$file" "none of the tool's functions found"; return; }
  # 32-bit x86 code of a PIE calls the protector's local entry.
  grep -qE '<__stack_chk_fail(_local)?(@plt)?>' <<<"$code" || fail "$file" "no stack protector in the tool's code"
  if [ "$machine" = "Advanced Micro Devices X86-64" ]; then
    [ "$(grep -m1 -P '^main\t' <<<"$code" | awk '{print $NF}')" = endbr64 ] ||
      fail "$file" "main does not start with endbr64: no -fcf-protection"
  fi
  if ! grep -vE '__stack_chk_fail' <<<"$code" | grep -qE '<__[a-z_0-9]+_chk(@plt)?>'; then
    local commands
    commands=$(compile_commands "$file")
    if [ -z "$commands" ]; then
      fail "$file" "no fortified call, and no compile_commands.json to show that none could be"
    elif ! python3 - "$commands" "$sources" <<'PY'; then
import json, sys
sources = [c for c in json.load(open(sys.argv[1])) if c["file"].startswith(sys.argv[2])]
bare = [c["file"] for c in sources if "-D_FORTIFY_SOURCE=2" not in c["command"] and "-D_FORTIFY_SOURCE=3" not in c["command"]]
for name in bare:
    print("compiled without _FORTIFY_SOURCE:", name, file=sys.stderr)
sys.exit(1 if bare or not sources else 0)
PY
      fail "$file" "no fortified call, and not every source compiled with _FORTIFY_SOURCE"
    fi
  fi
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
  *) check_elf "$file" ;;
  esac
done
$failed && exit 1
echo "hardened: $*"
