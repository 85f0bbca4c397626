// Which instruction set the hot loops run with, chosen at run time.
//
// On x86 the decoder's and encoder's loops are compiled twice: for any
// processor, and with BMI2 and MOVBE (shlx, shrx: shifts by a register
// without the flags dependency and without tying the count to cl, which
// frees registers in the lanes' loop; movbe: big-endian loads and stores in
// one instruction). Each call runs that copy where the processor has both
// (every x86 processor with BMI2 so far has MOVBE too). Elsewhere there is
// one copy.
#ifndef TAVRINEL_ISA_H
#define TAVRINEL_ISA_H

#if defined(__x86_64__) || defined(__i386__)
#define TAVRINEL_BMI2_PATH 1
#define TAVRINEL_TARGET_BMI2 __attribute__((target("bmi,bmi2,movbe")))
#else
#define TAVRINEL_BMI2_PATH 0
#define TAVRINEL_TARGET_BMI2
#endif

namespace tavrinel::detail {

enum class isa { portable, bmi2 };

// Whether this processor can run the BMI2 loops (BMI2 and MOVBE).
bool cpu_has_bmi2();

// The loops in use: BMI2 where the processor has it, unless select_isa
// chose the portable ones.
isa selected_isa();

// Chooses the loops for every later call in this copy of the library (for
// tests and benchmarks). Returns false, changing nothing, if the processor
// cannot run them.
bool select_isa(isa choice);

} // namespace tavrinel::detail

#endif
