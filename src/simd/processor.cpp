#include "simd/processor.hpp"

#include <cstring>

#if defined(__x86_64__) && !defined(MAPSHUFFLE_PORTABLE)
#include <cpuid.h>

simd::processor simd::read_processor()
{
    processor facts;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    __get_cpuid(0, &eax, &ebx, &ecx, &edx);
    std::memcpy(facts.vendor, &ebx, 4);
    std::memcpy(facts.vendor + 4, &edx, 4);
    std::memcpy(facts.vendor + 8, &ecx, 4);
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    facts.signature = eax;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        facts.bmi1 = (ebx & bit_BMI) != 0;
        facts.bmi2 = (ebx & bit_BMI2) != 0;
    }
    // Also whether the system saves AVX2's registers with a thread's state.
    facts.avx2 = __builtin_cpu_supports("avx2");
    return facts;
}
#else
simd::processor simd::read_processor()
{
    return {};
}
#endif
