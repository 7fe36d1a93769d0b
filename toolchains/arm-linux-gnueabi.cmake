# 32-bit ARM Linux with software floating point (Debian's armel): ARMv6
# code, for the Raspberry Pi 1 and Zero (ARM1176JZF-S), which armhf's ARMv7
# code does not run on. The float ABI stays armel's, soft float, so the C
# library and the C++ runtime that Debian builds for ARMv5TE link in as they
# are; the tool computes with no floating point. The tests run on an
# emulated ARM1176, which stops at any instruction the Pi 1 lacks.
set(target_processor armv6l)
set(target_triplet arm-linux-gnueabi)
set(target_emulator qemu-arm)
set(target_emulator_cpu arm1176)
set(target_compile_options "-march=armv6 -mfloat-abi=soft")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
