#include "isa.h"

#include <atomic>

namespace tavrinel::detail {

namespace {

std::atomic<isa> &current() {
    static std::atomic<isa> choice{cpu_has_bmi2() ? isa::bmi2 : isa::portable};
    return choice;
}

} // namespace

bool cpu_has_bmi2() {
#if TAVRINEL_BMI2_PATH
    // Needed where this runs before libgcc's own initialisation (a DLL's
    // or shared library's constructors); harmless after it.
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("movbe");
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
