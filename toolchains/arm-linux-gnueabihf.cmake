# 32-bit ARM Linux with hardware floating point (Debian's armhf, Raspberry
# Pi OS's 32-bit system): ARMv7 code, as Debian's compiler makes it.
set(target_processor armv7l)
set(target_triplet arm-linux-gnueabihf)
set(target_emulator qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
