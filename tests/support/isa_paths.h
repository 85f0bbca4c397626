// Runs a test body on each instruction set the decoder and encoder can use
// on this processor (the portable loops, and BMI2 where it has it), or with
// each kind of the bounded decoder's lanes, in this test program's copy of
// the codec.
#ifndef TAVRINEL_TESTS_ISA_PATHS_H
#define TAVRINEL_TESTS_ISA_PATHS_H

#include <gtest/gtest.h>

#include "decoder.h"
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

// Runs a test body with each kind of lanes the bounded decoder has, forced
// for every round, and with its own choice round by round.
template <typename body_fn> void for_each_lane_choice(body_fn body) {
    using tavrinel::detail::lane_choice;
    for (const lane_choice choice :
         {lane_choice::entry, lane_choice::symbol, lane_choice::by_code_length}) {
        tavrinel::detail::select_lanes(choice);
        SCOPED_TRACE(choice == lane_choice::entry    ? "entry lanes"
                     : choice == lane_choice::symbol ? "symbol lanes"
                                                     : "lanes by code length");
        body();
    }
    tavrinel::detail::select_lanes(lane_choice::by_code_length);
}

} // namespace tavrinel::testing

#endif
