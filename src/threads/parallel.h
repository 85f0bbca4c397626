// The threaded forms of compress and expand, with the chunk size given, so
// that tests can run many waves on small inputs.
#ifndef TAVRINEL_PARALLEL_H
#define TAVRINEL_PARALLEL_H

#include <cstddef>
#include <span>

#include "tavrinel.hpp"

namespace tavrinel::detail {

// compress on up to `threads` threads (at least 2) in chunks of chunk_bytes
// input bytes. out must hold max_compressed_size(in.size()). Where no worker
// or no memory can be had, this is the one-thread call.
compress_result compress_on_threads(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                    unsigned threads, std::size_t chunk_bytes) noexcept;

// expand on up to `threads` threads (at least 2) in chunks of chunk_bytes
// stream bytes. Returns false where the one-thread call is to give the
// result: no worker or no memory can be had, the stream has no end code
// within in, or it does not fit out.
bool expand_on_threads(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       unsigned threads, std::size_t chunk_bytes, expand_result &result) noexcept;

// Frees the scratch memory the threaded calls keep from one call to the
// next (tests that count allocations).
void drop_scratch() noexcept;

} // namespace tavrinel::detail

#endif
