# 64-bit ARM Linux.
set(target_processor aarch64)
set(target_triplet aarch64-linux-gnu)
set(target_emulator qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
