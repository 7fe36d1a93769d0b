# Sourced by the scripts that run the cross builds: the compilers' prefix and
# the emulator of each cross build folder, as its toolchain file
# (toolchains/*.cmake) names them.

# Sets `triplet` and `emulator` for the build folder named $1; fails where
# that is no cross build.
emulator_for() {
  case "$1" in
    aarch64 | s390x | riscv64) triplet=$1-linux-gnu emulator=qemu-$1 ;;
    armhf) triplet=arm-linux-gnueabihf emulator=qemu-arm ;;
    i686) triplet=i686-linux-gnu emulator=qemu-i386 ;;
    *) return 1 ;;
  esac
}
