/*
 * Allocates the tool's I/O buffers with an alignment chosen by size, and frees them with that same
 * alignment.
 */
#include "io_buffer.h"

#include <new>

#include "platform.h"

namespace tavrinel::tool {

void aligned_release::operator()(uint8_t *p) const {
    ::operator delete[](p, std::align_val_t{alignment});
}

void io_buffer::resize(std::size_t size) {
    bytes_.reset();
    const std::size_t alignment = size >= HUGE_PAGE ? HUGE_PAGE : LINE;
    bytes_ = {static_cast<uint8_t *>(::operator new[](size, std::align_val_t{alignment})),
              aligned_release{alignment}};
    size_ = size;
    // Rounded down to whole huge pages: a 5 MiB buffer has its first 4 MiB advised.
    if (alignment == HUGE_PAGE) advise_huge_pages(bytes_.get(), size / HUGE_PAGE * HUGE_PAGE);
}

} // namespace tavrinel::tool
