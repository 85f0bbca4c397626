// The buffers the tool reads into and writes from.
#ifndef TAVRINEL_TOOL_IO_BUFFER_H
#define TAVRINEL_TOOL_IO_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tavrinel::tool {

// Frees what io_buffer allocates, with the alignment it was allocated with.
struct aligned_release {
    std::size_t alignment = 64;
    void operator()(uint8_t *p) const;
};

// A buffer for reads and writes, aligned to a cache line, where the kernel
// copies several times faster than 16 bytes past one (where new[] puts
// large arrays). Buffers of 2 MiB and more are aligned to, and asked for in,
// huge pages, so that their first touch costs a fault a 2 MiB page rather
// than one a 4 KiB page (docs/performance.md, "The tool").
class io_buffer {
  public:
    static constexpr std::size_t LINE = 64;
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    explicit io_buffer(std::size_t size = 0) { resize(size); }
    // A buffer of size bytes; the contents are not kept.
    void resize(std::size_t size);
    uint8_t *data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::span<uint8_t> span() { return {bytes_.get(), size_}; }

  private:
    std::unique_ptr<uint8_t[], aligned_release> bytes_;
    std::size_t size_ = 0;
};

} // namespace tavrinel::tool

#endif
