// The global allocation functions replaced for one test program, so that it
// can count or fail its allocations. Link replaced_new.cpp into the program
// and define replaced_new_allocate and replaced_new_release there: every
// operator new calls the first (the throwing forms throw std::bad_alloc on
// nullptr), and every operator delete the second before it frees with
// std::free.
#ifndef TAVRINEL_TESTS_REPLACED_NEW_H
#define TAVRINEL_TESTS_REPLACED_NEW_H

#include <cstddef>

namespace tavrinel::testing {

// n bytes from std::malloc (at least one), or nullptr to fail the allocation.
void *replaced_new_allocate(std::size_t n) noexcept;
// Told of each pointer operator delete is about to free (never nullptr).
void replaced_new_release(void *p) noexcept;

} // namespace tavrinel::testing

#endif
