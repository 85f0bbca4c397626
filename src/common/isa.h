// Which instruction set the hot loops run with, chosen at run time.
//
// On x86 the decoder's and encoder's loops are compiled twice: for any
// processor, and with BMI2 and MOVBE (shlx, shrx: shifts by a register
// without the flags dependency and without tying the count to cl, which
// frees registers in the lanes' loop; movbe: big-endian loads and stores in
// one instruction). Each call runs that copy where the processor has both
// (x86 processors with BMI2 have MOVBE too).
// The encoder's count and its loop of groups have a third copy, for AVX-512
// VBMI, used with the BMI2 loops where the processor has it
// (encode_with_vbmi), and the threaded compress's shift one for AVX2
// (shift_with_avx2).
// Elsewhere there is one copy. run_compiled_for and run_on_selected_isa
// below are the one place that writes the two copies out.
#ifndef TAVRINEL_ISA_H
#define TAVRINEL_ISA_H

#include <atomic>

#include "compiler.h"

#if TAVRINEL_BMI2_PATH || TAVRINEL_AVX2_PATH
#include <cpuid.h>
#endif

namespace tavrinel::detail {

enum class isa { portable, bmi2 };

// Whether this processor can run the BMI2 loops (BMI2 and MOVBE).
inline bool cpu_has_bmi2() {
#if TAVRINEL_BMI2_PATH
    // CPUID leaf 1: ECX bit 22 is MOVBE; leaf 7: EBX bit 3 is BMI1, bit 8 BMI2.
    // (Asked directly: not every compiler's CPU feature test knows MOVBE.)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 22))) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 3)) && (b & (1u << 8));
#else
    return false;
#endif
}

#if TAVRINEL_VBMI_PATH || TAVRINEL_AVX2_PATH
// Whether the system saves the register states of XCR0's bits in state on a
// switch of threads, once CPUID leaf 1 ECX bit 27 (OSXSAVE) says XCR0 can be
// read.
inline bool system_saves(uint64_t state) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false;
    return (read_xcr0() & state) == state;
}
#endif

// Whether this processor and its system run AVX-512 F, BW and VBMI: CPUID
// leaf 7 EBX bits 16 and 30, ECX bit 1, and XCR0 saving the opmask and all
// 32 of the 64-byte registers (bits 5-7) beside SSE and AVX state (1-2).
inline bool cpu_has_avx512_vbmi() {
#if TAVRINEL_VBMI_PATH
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    if (!(b & (1u << 16)) || !(b & (1u << 30)) || !(c & (1u << 1))) return false;
    return system_saves(0xE6);
#else
    return false;
#endif
}

// Whether this processor and its system run AVX2: CPUID leaf 1 ECX bit 28
// (AVX), leaf 7 EBX bit 5, and XCR0 saving SSE and AVX state (bits 1-2).
inline bool cpu_has_avx2() {
#if TAVRINEL_AVX2_PATH
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 28))) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 5))) return false;
    return system_saves(0x6);
#else
    return false;
#endif
}

// The choice: 0 until first asked for, then 1 + the isa. Constant-initialised,
// so that no guard or start-up code is needed (C hosts link the static
// library without the C++ runtime).
inline std::atomic<unsigned> isa_state{0};

// The loops in use: BMI2 where the processor has it, unless select_isa
// chose the portable ones.
inline isa selected_isa() {
    unsigned s = isa_state.load(std::memory_order_relaxed);
    if (s == 0) {
        s = 1 + static_cast<unsigned>(cpu_has_bmi2() ? isa::bmi2 : isa::portable);
        // Racing first calls find the same value; a select_isa made meanwhile stands.
        unsigned expected = 0;
        isa_state.compare_exchange_strong(expected, s, std::memory_order_relaxed);
        s = isa_state.load(std::memory_order_relaxed);
    }
    return static_cast<isa>(s - 1);
}

// A processor's answer asked for once (CPUID may trap to a hypervisor): state
// is 0 until then, then 1 + the answer. Constant-initialised, as isa_state.
inline bool ask_once(std::atomic<unsigned> &state, bool (*ask)()) {
    unsigned s = state.load(std::memory_order_relaxed);
    if (s == 0) {
        s = ask() ? 2 : 1;
        state.store(s, std::memory_order_relaxed);
    }
    return s == 2;
}

// Whether the encoder's count and groups use AVX-512 VBMI: with the BMI2
// loops selected, where the processor has it.
inline std::atomic<unsigned> vbmi_state{0};
inline bool encode_with_vbmi() {
    return ask_once(vbmi_state, cpu_has_avx512_vbmi) && selected_isa() == isa::bmi2;
}

// Whether the threaded compress shifts with AVX2, where the processor has it.
inline std::atomic<unsigned> avx2_state{0};
inline bool shift_with_avx2() {
    return ask_once(avx2_state, cpu_has_avx2);
}

// Chooses the loops for every later call in this copy of the library (for
// tests and benchmarks). Returns false, changing nothing, if the processor
// cannot run them.
inline bool select_isa(isa choice) {
    if (choice == isa::bmi2 && !cpu_has_bmi2()) return false;
    isa_state.store(1 + static_cast<unsigned>(choice), std::memory_order_relaxed);
    return true;
}

// The instruction sets as types, for the templates compiled for each.
struct portable_isa {};
struct bmi2_isa {};

// body(tag, args...) compiled for the instruction set of tag, out of line so
// that its registers are its own. body is a function object whose call
// operator is always_inline, so that it is compiled inside this function,
// with its instruction set. The arguments go by value, as to any call:
// pass a pointer for an object the body is to change.
template <typename body_fn, typename... arg_t>
TAVRINEL_NOINLINE auto run_compiled_for(portable_isa tag, body_fn body, arg_t... args) {
    return body(tag, args...);
}
#if TAVRINEL_BMI2_PATH
template <typename body_fn, typename... arg_t>
TAVRINEL_NOINLINE TAVRINEL_TARGET_BMI2 auto run_compiled_for(bmi2_isa tag, body_fn body,
                                                             arg_t... args) {
    return body(tag, args...);
}
#endif

// body(tag, args...) compiled for the instruction set selected_isa() gives.
template <typename body_fn, typename... arg_t>
inline auto run_on_selected_isa(body_fn body, arg_t... args) {
#if TAVRINEL_BMI2_PATH
    if (selected_isa() == isa::bmi2) return run_compiled_for(bmi2_isa{}, body, args...);
#endif
    return run_compiled_for(portable_isa{}, body, args...);
}

} // namespace tavrinel::detail

#endif
