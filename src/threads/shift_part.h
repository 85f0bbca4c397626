// Moving a part of a stream, encoded at bit offset 0, to another offset.
#ifndef TAVRINEL_SHIFT_PART_H
#define TAVRINEL_SHIFT_PART_H

#include <cstddef>
#include <cstdint>

#include "encoder.h"

namespace tavrinel::detail {

// Places a part encoded at lead 0 into s (its whole bytes there, its partial
// byte in p) after lead zero bits at out, as encode_part would have put it:
// stores exactly the whole bytes and returns the part as encoded at lead.
// Uses s[p.whole] and s[p.whole + 1], which must be writable.
// memcpy, with stores that bypass the caches where n is long: for bytes that
// are not read again soon.
void copy_past_caches(uint8_t *out, const uint8_t *in, std::size_t n);

encoded_part shift_part(uint8_t *s, encoded_part p, uint32_t lead, uint8_t *out);

} // namespace tavrinel::detail

#endif
