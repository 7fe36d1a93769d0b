# 32-bit x86 Linux (Debian's i386).
set(target_processor i686)
set(target_triplet i686-linux-gnu)
set(target_emulator qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
