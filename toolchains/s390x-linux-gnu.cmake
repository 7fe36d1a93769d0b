# s390x Linux, big-endian.
set(target_processor s390x)
set(target_triplet s390x-linux-gnu)
set(target_emulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
