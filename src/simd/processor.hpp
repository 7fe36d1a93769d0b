// What the processor says of itself, for the choices made at run time.
#pragma once

#include <cstdint>
#include <string_view>

namespace simd {

// Its vendor's name (cpuid leaf 0), its signature (leaf 1, eax) and the
// extensions that the picker's deposit path needs, AVX2's only where the
// system saves its registers with a thread's state. All empty where the
// build has no code for them.
struct processor {
    char vendor[12]{};
    std::uint32_t signature = 0;
    bool bmi1 = false;
    bool bmi2 = false;
    bool avx2 = false;

    [[nodiscard]] std::string_view vendor_name() const { return {vendor, sizeof vendor}; }
};

processor read_processor();

}  // namespace simd
