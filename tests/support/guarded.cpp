/*
 * Maps whole pages for the buffer plus one page on each side, then removes all access to the outer
 * two. The constructors place data_ against one of them, and the destructor unmaps the whole
 * range.
 */
#include "guarded.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tavrinel::testing {

namespace {

std::size_t page_size() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

void *map_pages(std::size_t n) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void set_access(void *p, std::size_t n, bool readable, bool writable) {
#if defined(_WIN32)
    DWORD old;
    const DWORD prot = writable ? PAGE_READWRITE : (readable ? PAGE_READONLY : PAGE_NOACCESS);
    // A guard page left accessible would let overruns pass unnoticed, so failure ends the program.
    if (!VirtualProtect(p, n, prot, &old)) std::abort();
#else
    const int prot = (readable ? PROT_READ : 0) | (writable ? PROT_WRITE : 0);
    if (mprotect(p, n, prot) != 0) std::abort();
#endif
}

} // namespace

guarded_buffer::guarded_buffer(std::size_t size, align at) : page_(page_size()), size_(size) {
    // Rounds up to whole pages: with 4096-byte pages, size 5000 gives a body of 8192 and a mapping
    // of 16384. Aligned to the end, data_ is base_ + 7288, and the 3192 bytes before it stay
    // accessible. Size 0 gives no body.
    const std::size_t body = (size + page_ - 1) / page_ * page_;
    mapped_ = page_ + body + page_;
    base_ = static_cast<uint8_t *>(map_pages(mapped_));
    if (base_ == nullptr) throw std::bad_alloc();
    set_access(base_, page_, false, false);
    set_access(base_ + page_ + body, page_, false, false);
    data_ = at == align::start ? base_ + page_ : base_ + page_ + body - size;
}

guarded_buffer::guarded_buffer(std::span<const uint8_t> contents, align at)
    : guarded_buffer(contents.size(), at) {
    // The copy must come before protect, which takes write access away.
    std::copy(contents.begin(), contents.end(), data_);
    protect(true);
}

void guarded_buffer::protect(bool readable) {
    const std::size_t body = mapped_ - 2 * page_;
    if (body > 0)
        set_access(base_ + page_, body, readable, false); // some emulators refuse length 0
}

guarded_buffer::~guarded_buffer() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, mapped_);
#endif
}

} // namespace tavrinel::testing
