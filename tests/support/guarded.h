// Buffers between two inaccessible pages. By default a buffer ends right
// before the page after it, so that any access past its last byte faults at
// once; made with align::start it begins right after the page before it, so
// that any access before its first byte does.
#ifndef TAVRINEL_TESTS_GUARDED_H
#define TAVRINEL_TESTS_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrinel::testing {

class guarded_buffer {
  public:
    enum class align { end, start };
    explicit guarded_buffer(std::size_t size, align at = align::end);
    // A read-only copy of contents.
    explicit guarded_buffer(std::span<const uint8_t> contents, align at = align::end);
    guarded_buffer(const guarded_buffer &) = delete;
    guarded_buffer &operator=(const guarded_buffer &) = delete;
    ~guarded_buffer();

    uint8_t *data() { return data_; }
    std::size_t size() const { return size_; }
    std::span<uint8_t> span() { return {data_, size_}; }
    // Makes the buffer itself read-only (or inaccessible), so that writes fault too.
    void protect(bool readable);

  private:
    uint8_t *base_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t page_ = 0;
    uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace tavrinel::testing

#endif
