/*
 * Sends the global new and delete operators through the two hooks the program defines. Throwing
 * forms turn a nullptr from the hook into std::bad_alloc, nothrow forms hand it back, and the
 * deletes all end in release.
 */
#include "replaced_new.h"

#include <cstdlib>
#include <new>

// Every form is replaced, since sanitizer runtimes replace each on its own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
void *allocate_or_throw(std::size_t n) {
    if (void *p = tavrinel::testing::replaced_new_allocate(n)) return p;
    throw std::bad_alloc();
}
void release(void *p) {
    // Deleting a null pointer is legal, and the hook is promised never to see one.
    if (p == nullptr) return;
    // Before the free, so that the hook still gets a pointer to a live block.
    tavrinel::testing::replaced_new_release(p);
    std::free(p);
}
} // namespace

void *operator new(std::size_t n) {
    return allocate_or_throw(n);
}
void *operator new[](std::size_t n) {
    return allocate_or_throw(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return tavrinel::testing::replaced_new_allocate(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return tavrinel::testing::replaced_new_allocate(n);
}
void operator delete(void *p) noexcept {
    release(p);
}
void operator delete[](void *p) noexcept {
    release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    release(p);
}
#pragma GCC diagnostic pop
