// What the fuzz targets share: a check that stops the run where it fails.
#pragma once

#include <cstdlib>

// Aborts, which libFuzzer reports with the input, when `holds` is false.
inline void require(bool holds)
{
    if (!holds)
        std::abort();
}
