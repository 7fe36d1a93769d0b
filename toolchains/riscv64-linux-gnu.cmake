# 64-bit RISC-V Linux.
set(target_processor riscv64)
set(target_triplet riscv64-linux-gnu)
set(target_emulator qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
