// Runs a test body on each instruction set the decoder and encoder can use
// on this processor (the portable loops, and BMI2 where it has it), in this
// test program's copy of the codec.
#ifndef TAVRINEL_TESTS_ISA_PATHS_H
#define TAVRINEL_TESTS_ISA_PATHS_H

#include <gtest/gtest.h>

#include "isa.h"

namespace tavrinel::testing {

template <typename body_fn> void for_each_isa(body_fn body) {
    using tavrinel::detail::isa;
    for (const isa path : {isa::portable, isa::bmi2}) {
        if (!tavrinel::detail::select_isa(path)) continue;
        SCOPED_TRACE(path == isa::bmi2 ? "BMI2 loops" : "portable loops");
        body();
    }
    tavrinel::detail::select_isa(tavrinel::detail::cpu_has_bmi2() ? isa::bmi2 : isa::portable);
}

} // namespace tavrinel::testing

#endif
