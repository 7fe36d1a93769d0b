# shellcheck shell=bash
# Sourced by the scripts that run the cross builds: the compilers' prefix and
# the emulator of a build folder, read off the toolchain file it was
# configured with (toolchains/*.cmake), which names them for CMake too.

# Sets `triplet`, and `emulator` to an array: the emulator, with the
# processor it emulates where the toolchain file names one (-cpu), for the
# build folder $1. Fails where that is no cross build run under an emulator.
emulator_for() {
  local toolchain program cpu
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:FILEPATH=//p' "$1/CMakeCache.txt")
  [ -n "$toolchain" ] || return 1
  triplet=$(sed -n 's/^set(target_triplet \(.*\))$/\1/p' "$toolchain")
  program=$(sed -n 's/^set(target_emulator \(.*\))$/\1/p' "$toolchain")
  cpu=$(sed -n 's/^set(target_emulator_cpu \(.*\))$/\1/p' "$toolchain")
  [ -n "$triplet" ] && [ -n "$program" ] || return 1
  emulator=("$program")
  if [ -n "$cpu" ]; then emulator+=(-cpu "$cpu"); fi
}
