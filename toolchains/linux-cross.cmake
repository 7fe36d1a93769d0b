# Cross-builds for a Linux processor with Debian's cross compilers, which
# each toolchain file beside this one names:
#   target_processor  the processor as CMake and the packages name it
#   target_triplet    the compilers' prefix, <triplet>-g++, and the cross
#                     sysroot, /usr/<triplet>
#   target_emulator   the qemu-user that runs what is built (Debian's
#                     qemu-user), which finds the target's C library in the
#                     sysroot: the presets set QEMU_LD_PREFIX to it, and the
#                     guest's LD_LIBRARY_PATH to its lib folder, so that a
#                     multiarch libc6:<arch> on the machine is never mixed
#                     with the sysroot's loader.
# and two more where a target needs them (armel):
#   target_emulator_cpu     the processor that the emulator emulates (its
#                           -cpu), where its default is newer than the
#                           oldest one that the build is for: the tests
#                           then stop at any instruction that one lacks
#   target_compile_options  the compilers' options for that processor,
#                           where their default is another
# The scripts that run the cross builds read the triplet and the emulator
# with its processor off the toolchain files (tools/cross-targets.sh): each
# is one set() on a line of its own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${target_processor})

set(CMAKE_C_COMPILER ${target_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${target_triplet}-g++)
if(DEFINED target_compile_options)
  set(CMAKE_C_FLAGS_INIT "${target_compile_options}")
  set(CMAKE_CXX_FLAGS_INIT "${target_compile_options}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${target_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${target_emulator})
if(DEFINED target_emulator_cpu)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${target_emulator_cpu})
endif()
