#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise ends the run the way a sanitizer report does, so libFuzzer keeps the input
// that broke it. The _AT form names what was being fuzzed.
#define FUZZ_CHECK_AT(condition, where)                                                            \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, \
                         where);                                                                   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
#define FUZZ_CHECK(condition) FUZZ_CHECK_AT(condition, "")
