// The bounded expand never faults on any bytes and reports consistent
// counts. The first two input bytes set the output capacity; the rest is the
// stream. Buffers are exactly sized heap blocks, so AddressSanitizer sees any
// access past them. The portable loops agree with the BMI2 ones (where the
// processor has them), each kind of lanes with the decoder's choice, and the
// threaded form agrees, or leaves the call to one thread.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder.h"
#include "fuzz_check.h"
#include "isa.h"
#include "parallel.h"
#include "tavrinel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t cap = static_cast<size_t>(data[0]) << 8 | data[1];
    const size_t n = size - 2;
    auto in = std::make_unique<uint8_t[]>(n);
    std::memcpy(in.get(), data + 2, n);
    auto out = std::make_unique<uint8_t[]>(cap);
    const auto r =
        tavrinel::expand(std::span<const uint8_t>(in.get(), n), std::span(out.get(), cap));

    CHECK(r.written <= cap);
    CHECK(r.consumed <= n);
    CHECK(r.status != tavrinel::error::output_full || r.written == cap);
    CHECK(r.status != tavrinel::error::output_too_small);
    // Every byte written took at least 3 bits of the stream.
    CHECK(r.written * 3 <= r.consumed * 8);

    // The bytes decoded re-encode to the stream bits that were consumed.
    const std::vector<uint8_t> again =
        tavrinel::compress(std::span<const uint8_t>(out.get(), r.written));
    if (r) {
        CHECK(again.size() == r.consumed);
        CHECK(std::memcmp(again.data(), in.get(), again.size() - 1) == 0);
    }

    // A second call with room for exactly what was written agrees.
    auto exact = std::make_unique<uint8_t[]>(r.written);
    const auto r2 =
        tavrinel::expand(std::span<const uint8_t>(in.get(), n), std::span(exact.get(), r.written));
    CHECK(r2.written == r.written);
    CHECK(r.written == 0 || std::memcmp(exact.get(), out.get(), r.written) == 0);
    if (r) CHECK(r2.status == tavrinel::error::ok && r2.consumed == r.consumed);

    // The other instruction set's loops: the same result and bytes.
    if (tavrinel::detail::cpu_has_bmi2()) {
        const auto other = tavrinel::detail::selected_isa() == tavrinel::detail::isa::bmi2
                               ? tavrinel::detail::isa::portable
                               : tavrinel::detail::isa::bmi2;
        const auto was = tavrinel::detail::selected_isa();
        tavrinel::detail::select_isa(other);
        auto other_out = std::make_unique<uint8_t[]>(cap);
        const auto r3 = tavrinel::expand(std::span<const uint8_t>(in.get(), n),
                                         std::span(other_out.get(), cap));
        tavrinel::detail::select_isa(was);
        CHECK(r3.status == r.status && r3.written == r.written && r3.consumed == r.consumed);
        CHECK(r.written == 0 || std::memcmp(other_out.get(), out.get(), r.written) == 0);
    }

    // Each kind of lanes forced for every round: the same result and bytes.
    for (const auto lanes :
         {tavrinel::detail::lane_choice::entry, tavrinel::detail::lane_choice::symbol}) {
        tavrinel::detail::select_lanes(lanes);
        auto forced = std::make_unique<uint8_t[]>(cap);
        const auto r4 =
            tavrinel::expand(std::span<const uint8_t>(in.get(), n), std::span(forced.get(), cap));
        CHECK(r4.status == r.status && r4.written == r.written && r4.consumed == r.consumed);
        CHECK(r.written == 0 || std::memcmp(forced.get(), out.get(), r.written) == 0);
    }
    tavrinel::detail::select_lanes(tavrinel::detail::lane_choice::by_code_length);

    // On three threads in chunks of 37 bytes: the same result where it gives
    // one, and it gives one whenever the stream ends within in and fits.
    auto threaded = std::make_unique<uint8_t[]>(cap);
    tavrinel::expand_result t;
    const bool done = tavrinel::detail::expand_on_threads(std::span<const uint8_t>(in.get(), n),
                                                          std::span(threaded.get(), cap), 3, 37, t);
    CHECK(done == (r.status == tavrinel::error::ok));
    if (done) {
        CHECK(t.written == r.written && t.consumed == r.consumed);
        CHECK(r.written == 0 || std::memcmp(threaded.get(), out.get(), r.written) == 0);
    }
    return 0;
}
