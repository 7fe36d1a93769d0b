# s390x Linux, big-endian.
set(target_processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
