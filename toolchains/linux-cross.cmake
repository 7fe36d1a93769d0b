# Cross-builds for the Linux processor `target_processor` names with Debian's
# g++-<processor>-linux-gnu, and runs what it builds under qemu-user (Debian's
# qemu-user), which finds the target's C library in the cross sysroot: the
# presets set QEMU_LD_PREFIX to /usr/<processor>-linux-gnu, and the guest's
# LD_LIBRARY_PATH to its lib folder, so that a multiarch libc6:<arch> on the
# machine is never mixed with the sysroot's loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})

set(CMAKE_C_COMPILER ${target_processor}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${target_processor}-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${target_processor}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${target_processor})
