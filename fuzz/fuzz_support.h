#pragma once
// What the fuzz targets share: a failed property aborts, so libFuzzer keeps
// the input that broke it.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                                   \
    do {                                                                                                        \
        if (!(condition)) {                                                                                     \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);              \
            std::abort();                                                                                       \
        }                                                                                                       \
    } while (false)
