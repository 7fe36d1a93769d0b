# 64-bit ARM Linux.
set(target_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
