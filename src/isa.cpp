#include "isa.h"

#include <atomic>

#if TAVRINEL_BMI2_PATH
#include <cpuid.h>
#endif

namespace tavrinel::detail {

namespace {

std::atomic<isa> &current() {
    static std::atomic<isa> choice{cpu_has_bmi2() ? isa::bmi2 : isa::portable};
    return choice;
}

} // namespace

bool cpu_has_bmi2() {
#if TAVRINEL_BMI2_PATH
    // CPUID leaf 1: ECX bit 22 is MOVBE; leaf 7: EBX bit 3 is BMI1, bit 8 BMI2.
    // (Asked directly: not every compiler's __builtin_cpu_supports knows MOVBE.)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 22))) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 3)) && (b & (1u << 8));
#else
    return false;
#endif
}

isa selected_isa() {
    return current().load(std::memory_order_relaxed);
}

bool select_isa(isa choice) {
    if (choice == isa::bmi2 && !cpu_has_bmi2()) return false;
    current().store(choice, std::memory_order_relaxed);
    return true;
}

} // namespace tavrinel::detail
