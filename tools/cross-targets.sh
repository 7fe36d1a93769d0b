# Sourced by the scripts that run the cross builds: the compilers' prefix and
# the emulator of a build folder, read off the toolchain file it was
# configured with (toolchains/*.cmake), which names them for CMake too.

# Sets `triplet` and `emulator` for the build folder $1; fails where that is
# no cross build run under an emulator.
emulator_for() {
  local toolchain
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:FILEPATH=//p' "$1/CMakeCache.txt")
  [ -n "$toolchain" ] || return 1
  triplet=$(sed -n 's/^set(target_triplet \(.*\))$/\1/p' "$toolchain")
  emulator=$(sed -n 's/^set(target_emulator \(.*\))$/\1/p' "$toolchain")
  [ -n "$triplet" ] && [ -n "$emulator" ]
}
