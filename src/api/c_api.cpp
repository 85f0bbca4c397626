// The C API: thin wrappers over the C++ API, which serves every front.
#define TAVRINEL_C_BUILDING
#include "tavrinel_c.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "tavrinel.hpp"

namespace {

using namespace tavrinel;

// The C enumerators are the C++ ones, in the same order.
static_assert(TAVRINEL_OUTPUT_TOO_SMALL == static_cast<int>(error::output_too_small));
// An enumerator added on one side ahead of a checked one shifts the numbers and stops the build
// here. Without that, the plain casts in to_c and tavrinel_status_message would turn one error
// into another.
static_assert(TAVRINEL_FRAME_TRUNCATED == static_cast<int>(error::frame_truncated));
static_assert(TAVRINEL_BAD_ARGUMENT == static_cast<int>(error::bad_argument) &&
              TAVRINEL_BLOCK_SIZE_LIMIT == static_cast<int>(error::block_size_limit) &&
              TAVRINEL_BAD_STATE == static_cast<int>(error::bad_state) &&
              TAVRINEL_OUT_OF_MEMORY == static_cast<int>(error::out_of_memory) &&
              TAVRINEL_EMPTY_INPUT == static_cast<int>(error::empty_input));
static_assert(TAVRINEL_MIN_BLOCK_LOG == MIN_BLOCK_LOG && TAVRINEL_MAX_BLOCK_LOG == MAX_BLOCK_LOG);
static_assert(TAVRINEL_DEFAULT_BLOCK_LOG == DEFAULT_BLOCK_LOG);
static_assert(TAVRINEL_FRAME_HEADER_SIZE == FRAME_HEADER_SIZE &&
              TAVRINEL_END_MARK_SIZE == END_MARK_SIZE &&
              TAVRINEL_MAX_BLOCK_OVERHEAD == MAX_BLOCK_OVERHEAD);
// The C state holds a content_hasher's bytes; it is copied in and out, since
// the C struct's alignment is only 4 on some 32-bit targets.
static_assert(sizeof(tavrinel_content_hasher) >= sizeof(content_hasher) &&
              std::is_trivially_copyable_v<content_hasher>);
// The raw states likewise.
static_assert(sizeof(tavrinel_raw_writer) >= sizeof(raw_writer) &&
              std::is_trivially_copyable_v<raw_writer>);
static_assert(sizeof(tavrinel_raw_reader) >= sizeof(raw_reader) &&
              std::is_trivially_copyable_v<raw_reader>);
static_assert(TAVRINEL_RAW_FINISH_BYTES == raw_writer::FINISH_BYTES);

// The number passes through unchanged, which is right only while the assertions above hold.
tavrinel_status to_c(error e) {
    return static_cast<tavrinel_status>(e);
}

// A buffer given as pointer and length: NULL is allowed only when empty.
bool valid(const void *p, size_t n) {
    // (NULL, 0) passes and (NULL, 5) does not; a non-null pointer passes with any length, since a
    // length cannot be checked against the memory behind it.
    return p != nullptr || n == 0;
}

// Whether two buffers share a byte; empty ones share none. No call works in
// place.
bool overlap(const void *a, size_t a_len, const void *b, size_t b_len) {
    // The range test below would get empty buffers wrong: an empty one at 100 against 8 bytes at
    // 96 gives 100 < 104 and 96 < 100, an overlap with no shared byte.
    if (a_len == 0 || b_len == 0) return false;
    // Compared as integers, because the order of pointers into unrelated objects is unspecified in
    // C++.
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    // The ranges are half-open, so neighbours are apart: 10 bytes at 100 and a buffer at 110 fail
    // 110 < 110, while one at 109 shares a byte.
    return x < y + b_len && y < x + a_len;
}

// An input and an output as calls take them: valid, and apart.
bool valid_pair(const void *in, size_t in_len, const void *out, size_t out_cap) {
    // The whole output capacity counts, not just the bytes a call would write, so an output whose
    // unused tail reaches into the input is refused as well.
    return valid(in, in_len) && valid(out, out_cap) && !overlap(in, in_len, out, out_cap);
}

// Callers run valid first. An empty buffer becomes the default view, so its pointer, NULL or not,
// goes no further.
input_bytes input(const void *p, size_t n) {
    return n == 0 ? input_bytes() : input_bytes(static_cast<const unsigned char *>(p), n);
}

output_bytes output(void *p, size_t n) {
    return n == 0 ? output_bytes() : output_bytes(static_cast<unsigned char *>(p), n);
}

// Any nonzero block_checksums counts as on; block_log is passed along as given, with no range
// check here.
frame_options from_c(tavrinel_frame_options o) {
    return {o.block_log, o.block_checksums != 0};
}

tavrinel_frame_options to_c(frame_options o) {
    return {o.block_log, o.block_checksums ? 1 : 0};
}

// A C++ state (content_hasher, raw_writer, raw_reader) from the opaque
// bytes of its C struct, and back.
template <typename state, typename c_state> state load(const c_state *c) {
    // The struct must already hold a state written by store, normally through its init function;
    // whatever bytes are there are taken as they stand. Copying them over a live object is defined
    // only because the states are trivially copyable, as asserted above.
    state s;
    std::memcpy(static_cast<void *>(&s), c->opaque, sizeof s);
    return s;
}

// Only the state's own bytes are written; any spare room at the end of opaque keeps what it had.
template <typename state, typename c_state> void store(c_state *c, const state &s) {
    std::memcpy(c->opaque, static_cast<const void *>(&s), sizeof s);
}

content_hasher load_hasher(const tavrinel_content_hasher *h) {
    return load<content_hasher>(h);
}

void store_hasher(tavrinel_content_hasher *h, const content_hasher &c) {
    store(h, c);
}

// The C options structs as earlier versions declared them: callers
// built against that header pass these sizes.
struct writer_options_1 {
    // With an 8-byte size_t both writer versions take 24 bytes: here 20 of fields and 4 of
    // padding, in the second 24 of fields. With a 4-byte size_t they take 16 and 20. These layouts
    // must not change, since known_size accepts callers by them.
    size_t size;
    unsigned block_log;
    int block_checksums;
    unsigned threads;
};
struct writer_options_2 {
    size_t size;
    unsigned block_log;
    int block_checksums;
    unsigned threads;
    unsigned reserved;
};
struct reader_options_1 {
    // With an 8-byte size_t this is 16 bytes, and the second version's max_memory brings it to 24.
    size_t size;
    unsigned threads;
    unsigned max_block_log;
};
struct reader_options_2 {
    reader_options_1 first;
    uint64_t max_memory;
};
// The sizes of the earlier versions of each struct (the writer's second
// has the first's where reserved fills its padding).
template <typename options> constexpr std::size_t EARLIER_SIZES[] = {0};
// The general template's single 0 is only a stand-by entry; each options struct that goes through
// known_size needs its own list, and a new version of a struct must add the size of the one it
// replaces.
template <>
constexpr std::size_t EARLIER_SIZES<tavrinel_writer_options>[] = {sizeof(writer_options_1),
                                                                  sizeof(writer_options_2)};
template <>
constexpr std::size_t EARLIER_SIZES<tavrinel_reader_options>[] = {sizeof(reader_options_1),
                                                                  sizeof(reader_options_2)};
// No padding: a field added later never lands where an earlier caller's
// struct had bytes it did not set.
static_assert(sizeof(tavrinel_writer_options) ==
              offsetof(tavrinel_writer_options, reserved2) + sizeof(unsigned));
static_assert(sizeof(tavrinel_reader_options) ==
              offsetof(tavrinel_reader_options, reserved) + sizeof(unsigned));

// A size the caller's struct may have: an earlier version's, this
// version's, or a later one's.
template <typename options> bool known_size(std::size_t size) {
    // A size that matches no version is refused, as 20 is where both earlier writer sizes are 24:
    // it would cut a struct at a place no header ever ended it.
    const auto &earlier = EARLIER_SIZES<options>;
    return size >= sizeof(options) ||
           std::find(std::begin(earlier), std::end(earlier), size) != std::end(earlier);
}

// The C streaming objects' options, read from a struct of the caller's
// size over the defaults in o: the fields it has, and any past this
// library's struct zero.
template <typename options> bool load_options(const options *given, options &o) {
    // No options at all means the defaults, which the caller of this function has already put in
    // o.
    if (given == nullptr) return true;
    // This comes before anything else is read, because size decides how many bytes of the caller's
    // struct are touched below.
    if (!known_size<options>(given->size)) return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(given);
    // Runs only for a struct larger than this library's. A nonzero byte there sets something this
    // library does not know, so the call fails instead of silently ignoring it.
    for (std::size_t i = sizeof o; i < given->size; ++i)
        if (bytes[i] != 0) return false;
    // A shorter struct overwrites only the front of o, and the rest keeps its defaults: a 16-byte
    // reader struct sets threads and max_block_log and leaves max_memory alone.
    std::memcpy(static_cast<void *>(&o), given, std::min(given->size, sizeof o));
    // The copy brought in the caller's size, while o is a full struct of this version.
    o.size = sizeof o;
    return true;
}

template <typename options>
tavrinel_status init_options(options *o, std::size_t size, const options &defaults) {
    // The size is the one the caller was built with, and it may be smaller or larger than this
    // library's struct.
    if (o == nullptr || !known_size<options>(size)) return TAVRINEL_BAD_ARGUMENT;
    // Clearing all size bytes covers padding and fields newer than this library, both of which
    // load_options may read later. With an 8-byte size_t, bytes 20 to 23 are padding to a
    // first-version writer caller but are read as reserved, which must be zero.
    std::memset(static_cast<void *>(o), 0, size);
    // Stops at the smaller of the two sizes, so nothing is written past the end of an older
    // caller's struct.
    std::memcpy(static_cast<void *>(o), &defaults, std::min(size, sizeof defaults));
    // The defaults carry this library's size; load_options must see the caller's, or it would read
    // beyond a shorter struct.
    o->size = size;
    return TAVRINEL_OK;
}

tavrinel_writer_options default_writer_options() {
    // The values come from a default C++ writer_options, so the two APIs cannot drift apart. The
    // two literal zeros are reserved and reserved2, which tavrinel_writer_create insists on.
    const writer_options d;
    return {sizeof(tavrinel_writer_options),
            d.frame.block_log,
            d.frame.block_checksums ? 1 : 0,
            d.threads,
            0,
            d.stable_input ? 1 : 0,
            0};
}

tavrinel_reader_options default_reader_options() {
    // across_frames is the opposite of the C++ frame_ends: frame_ends false gives 1 here, and
    // tavrinel_reader_create turns it back with across_frames == 0.
    const reader_options d;
    return {sizeof(tavrinel_reader_options),
            d.threads,
            d.max_block_log,
            d.max_memory,
            d.frame_ends ? 0 : 1,
            0};
}

// The C buffers as the C++ ones, if they are consistent.
bool from_c(const tavrinel_in_buffer *b, in_buffer &to) {
    // A pos equal to size is fine and means nothing is left. A larger one must be stopped here,
    // since the raw calls take subspan(pos), which is undefined past the end.
    if (b == nullptr || !valid(b->src, b->size) || b->pos > b->size) return false;
    // The view covers the whole buffer with its position beside it. A call moves only this copy of
    // pos, so its caller must write the new value back.
    to = {input(b->src, b->size), b->pos};
    return true;
}

bool from_c(const tavrinel_out_buffer *b, out_buffer &to) {
    // The same rules as for input: a pos equal to size is accepted and means a full output.
    if (b == nullptr || !valid(b->dst, b->size) || b->pos > b->size) return false;
    to = {output(b->dst, b->size), b->pos};
    return true;
}

// A streaming call's input and output buffers, whole, share no byte.
bool apart(const tavrinel_in_buffer *in, const tavrinel_out_buffer *out) {
    // Both pointers are read without a check, so callers put this after both from_c calls in the
    // same || chain.
    return !overlap(in->src, in->size, out->dst, out->size);
}

// For results the C caller may decline by passing NULL.
void set(std::size_t *p, std::size_t v) {
    if (p != nullptr) *p = v;
}

// What a call on a C streaming object returns before it looks at its
// arguments: the error the object keeps (TAVRINEL_BAD_ARGUMENT for NULL).
template <typename c_object> tavrinel_status kept_status(const c_object *made) {
    return made == nullptr ? TAVRINEL_BAD_ARGUMENT : to_c(made->impl.status());
}

// Creates a C streaming object around its C++ one; none escapes as an exception.
template <typename c_object, typename cpp_options>
tavrinel_status create(c_object **made, const cpp_options &o) {
    // The pointer is assigned only once the object is built, so when memory runs out *made stays
    // as the caller left it. The create functions set it to NULL beforehand.
    try {
        *made = new c_object{decltype(c_object::impl)(o)};
    } catch (const std::bad_alloc &) {
        return TAVRINEL_OUT_OF_MEMORY;
    }
    // Construction can succeed and still leave the object holding an error. Such an object is
    // deleted, so the caller gets either TAVRINEL_OK with an object or an error with NULL, and
    // never has to free after a failure.
    const tavrinel_status s = to_c((*made)->impl.status());
    if (s != TAVRINEL_OK) {
        delete *made;
        *made = nullptr;
    }
    return s;
}

} // namespace

// The member must be called impl in both structs: create and kept_status reach the C++ object
// through that name.
struct tavrinel_writer {
    frame_writer impl;
};

struct tavrinel_reader {
    frame_reader impl;
};

extern "C" {

const char *tavrinel_status_message(tavrinel_status status) {
    // The general text for this error says only that an argument is invalid; the C functions also
    // return it for pointer mistakes, which this wording names. A number that is no known status
    // comes back from message as "unknown error".
    if (status == TAVRINEL_BAD_ARGUMENT)
        return "invalid argument: a NULL buffer or result, or overlapping buffers";
    // The messages are literals, so their data is NUL-terminated.
    return message(static_cast<error>(status)).data();
}

const char *tavrinel_version_string(void) {
    return version_string().data(); // a literal: NUL-terminated
}

unsigned tavrinel_version_number(void) {
    return version_number();
}

size_t tavrinel_compress_bound(size_t n) {
    return max_compressed_size(n);
}

size_t tavrinel_expand_bound(size_t n) {
    return max_expanded_size(n);
}

tavrinel_status tavrinel_compress(const void *in, size_t in_len, void *out, size_t out_cap,
                                  uint64_t *bits) {
    // On a bad argument nothing is written, *bits included. Past this point *bits is set whatever
    // the status, so it must be read together with the status.
    if (!valid_pair(in, in_len, out, out_cap) || bits == nullptr) return TAVRINEL_BAD_ARGUMENT;
    const compress_result r = compress(input(in, in_len), output(out, out_cap));
    *bits = r.bits;
    return to_c(r.status);
}

tavrinel_status tavrinel_expand(const void *in, size_t in_len, void *out, size_t out_cap,
                                size_t *written, size_t *consumed) {
    if (!valid_pair(in, in_len, out, out_cap) || written == nullptr || consumed == nullptr)
        return TAVRINEL_BAD_ARGUMENT;
    const expand_result r = expand(input(in, in_len), output(out, out_cap));
    *written = r.written;
    *consumed = r.consumed;
    return to_c(r.status);
}

tavrinel_status tavrinel_compress_parallel(const void *in, size_t in_len, void *out, size_t out_cap,
                                           uint64_t *bits, unsigned threads) {
    if (!valid_pair(in, in_len, out, out_cap) || bits == nullptr) return TAVRINEL_BAD_ARGUMENT;
    const compress_result r = compress_parallel(input(in, in_len), output(out, out_cap), threads);
    *bits = r.bits;
    return to_c(r.status);
}

tavrinel_status tavrinel_expand_parallel(const void *in, size_t in_len, void *out, size_t out_cap,
                                         size_t *written, size_t *consumed, unsigned threads) {
    if (!valid_pair(in, in_len, out, out_cap) || written == nullptr || consumed == nullptr)
        return TAVRINEL_BAD_ARGUMENT;
    const expand_result r = expand_parallel(input(in, in_len), output(out, out_cap), threads);
    *written = r.written;
    *consumed = r.consumed;
    return to_c(r.status);
}

size_t tavrinel_frame_bound(size_t n) {
    return max_frame_size(n);
}

size_t tavrinel_frame_bound_with(tavrinel_frame_options options, size_t n) {
    return max_frame_size(n, from_c(options));
}

tavrinel_status tavrinel_compress_frame(const void *in, size_t in_len, void *out, size_t out_cap,
                                        size_t *written) {
    if (!valid_pair(in, in_len, out, out_cap) || written == nullptr) return TAVRINEL_BAD_ARGUMENT;
    // No options are passed, so the frame gets the default ones; tavrinel_encode_block and its
    // companions take options explicitly.
    const frame_result r = compress_frame(input(in, in_len), output(out, out_cap));
    *written = r.written;
    return to_c(r.status);
}

tavrinel_status tavrinel_expand_frame(const void *in, size_t in_len, void *out, size_t out_cap,
                                      size_t *written, size_t *consumed) {
    if (!valid_pair(in, in_len, out, out_cap) || written == nullptr || consumed == nullptr)
        return TAVRINEL_BAD_ARGUMENT;
    // Both counts are stored on failure as well as on success.
    const frame_result r = expand_frame(input(in, in_len), output(out, out_cap));
    *written = r.written;
    *consumed = r.consumed;
    return to_c(r.status);
}

tavrinel_status tavrinel_frame_content_size(const void *in, size_t in_len, uint64_t *size) {
    if (!valid(in, in_len) || size == nullptr) return TAVRINEL_BAD_ARGUMENT;
    const content_size_result r = frame_content_size(input(in, in_len));
    *size = r.size;
    return to_c(r.status);
}

tavrinel_frame_options tavrinel_default_frame_options(void) {
    return to_c(frame_options{});
}

// This function, tavrinel_encode_block and tavrinel_write_end_mark return a byte count and no
// status, so a refused buffer shows up as 0 bytes written.
size_t tavrinel_write_frame_header(tavrinel_frame_options options, void *out, size_t out_cap) {
    if (!valid(out, out_cap)) return 0;
    return write_frame_header(from_c(options), output(out, out_cap));
}

size_t tavrinel_encode_block_bound(size_t n) {
    return encoded_block_bound(n);
}

size_t tavrinel_encode_block(tavrinel_frame_options options, const void *in, size_t n, void *out,
                             size_t out_cap) {
    if (!valid_pair(in, n, out, out_cap)) return 0;
    return encode_block(from_c(options), input(in, n), output(out, out_cap));
}

size_t tavrinel_write_end_mark(uint64_t content_checksum, void *out, size_t out_cap) {
    if (!valid(out, out_cap)) return 0;
    return write_end_mark(content_checksum, output(out, out_cap));
}

tavrinel_status tavrinel_hasher_init(tavrinel_content_hasher *hasher) {
    if (hasher == nullptr) return TAVRINEL_BAD_ARGUMENT;
    // Must come before the first update or digest, since those load whatever bytes the struct
    // holds.
    store_hasher(hasher, content_hasher());
    return TAVRINEL_OK;
}

tavrinel_status tavrinel_hasher_update(tavrinel_content_hasher *hasher, const void *bytes,
                                       size_t n) {
    if (hasher == nullptr || !valid(bytes, n)) return TAVRINEL_BAD_ARGUMENT;
    // The hasher works on a local copy, and without the store afterwards the update would be lost.
    // A call refused above leaves the state untouched.
    content_hasher c = load_hasher(hasher);
    c.update(input(bytes, n));
    store_hasher(hasher, c);
    return TAVRINEL_OK;
}

uint64_t tavrinel_hasher_digest(const tavrinel_content_hasher *hasher) {
    // The digest is taken from a copy, so more bytes can be added afterwards. With no status to
    // return, NULL gives 0.
    return hasher == nullptr ? 0 : load_hasher(hasher).digest();
}

tavrinel_status tavrinel_read_frame_start(const void *in, size_t in_len,
                                          tavrinel_frame_start *start) {
    if (!valid(in, in_len) || start == nullptr) return TAVRINEL_BAD_ARGUMENT;
    // The result is filled in whatever the status, so fields such as needed can be read after a
    // failed call too.
    const frame_start f = read_frame_start(input(in, in_len));
    *start = {f.skippable ? 1 : 0, to_c(f.options), f.header_size, f.skip_size, f.needed};
    return to_c(f.status);
}

tavrinel_status tavrinel_read_block_header(tavrinel_frame_options options, const void *in,
                                           size_t in_len, tavrinel_block_header *header) {
    if (!valid(in, in_len) || header == nullptr) return TAVRINEL_BAD_ARGUMENT;
    // As above, header is written on every status. type goes out as a plain int, which
    // tavrinel_decode_block checks again on the way back in.
    const block_header b = read_block_header(from_c(options), input(in, in_len));
    *header = {static_cast<int>(b.type), b.header_size, b.decoded_size, b.stored_size, b.checksum,
               b.content_checksum,       b.needed};
    return to_c(b.status);
}

tavrinel_status tavrinel_decode_block(tavrinel_frame_options options,
                                      const tavrinel_block_header *header, const void *payload,
                                      size_t payload_len, void *out, size_t out_cap) {
    if (header == nullptr || !valid_pair(payload, payload_len, out, out_cap))
        return TAVRINEL_BAD_ARGUMENT;
    // The struct is the caller's and its type is a plain int, so the range is checked before the
    // cast; a value such as 3 would otherwise become a block_type that decode_block has no name
    // for.
    if (header->type < 0 || header->type > 2) return TAVRINEL_BAD_BLOCK_TYPE;
    block_header b;
    // The fields go over one by one; content_checksum and needed are not passed on to
    // decode_block.
    b.type = static_cast<block_type>(header->type);
    b.header_size = header->header_size;
    b.decoded_size = header->decoded_size;
    b.stored_size = header->stored_size;
    b.checksum = header->checksum;
    return to_c(
        decode_block(from_c(options), b, input(payload, payload_len), output(out, out_cap)));
}

tavrinel_status tavrinel_writer_options_init(tavrinel_writer_options *options, size_t size) {
    return init_options(options, size, default_writer_options());
}

tavrinel_status tavrinel_reader_options_init(tavrinel_reader_options *options, size_t size) {
    return init_options(options, size, default_reader_options());
}

tavrinel_status tavrinel_writer_create(const tavrinel_writer_options *options,
                                       tavrinel_writer **writer) {
    if (writer == nullptr) return TAVRINEL_BAD_ARGUMENT;
    *writer = nullptr;
    // The defaults go in first, and load_options lays the caller's fields over them.
    tavrinel_writer_options o = default_writer_options();
    // A nonzero reserved field is an error, not ignored, so a caller cannot set one without
    // noticing.
    if (!load_options(options, o) || o.reserved != 0 || o.reserved2 != 0)
        return TAVRINEL_BAD_ARGUMENT;
    return create(
        writer,
        writer_options{{o.block_log, o.block_checksums != 0}, o.threads, o.stable_input != 0});
}

void tavrinel_writer_free(tavrinel_writer *writer) {
    // delete does nothing for NULL, so freeing after a failed create is harmless.
    delete writer;
}

tavrinel_status tavrinel_writer_reset(tavrinel_writer *writer) {
    if (writer == nullptr) return TAVRINEL_BAD_ARGUMENT;
    // There is no kept_status check in front, so a writer that holds an error can be reset; the
    // status returned is the one after the reset.
    writer->impl.reset();
    return to_c(writer->impl.status());
}

// Misuse changes nothing, but is a call all the same: with stable_input,
// the blocks of the input before it are done (as a C++ call given a
// position past its buffer).
namespace {
tavrinel_status refuse(tavrinel_writer *writer) {
    in_buffer i;
    out_buffer o;
    o.pos = 1; // past its empty buffer
    // The result is dropped, as the caller gets TAVRINEL_BAD_ARGUMENT regardless. Both buffers are
    // locals, so the caller's positions do not move. The writer must not be NULL, which
    // kept_status has ruled out by the time this is called.
    writer->impl.write(i, o);
    return TAVRINEL_BAD_ARGUMENT;
}
} // namespace

tavrinel_status tavrinel_writer_update(tavrinel_writer *writer, tavrinel_in_buffer *in,
                                       tavrinel_out_buffer *out, size_t *pending) {
    in_buffer i;
    out_buffer o;
    // Comes first for two reasons: it catches a NULL writer before refuse would use it, and a
    // writer that already failed reports that same error even if the buffers are bad as well.
    if (const tavrinel_status kept = kept_status(writer); kept != TAVRINEL_OK) return kept;
    if (!from_c(in, i) || !from_c(out, o) || !apart(in, out)) return refuse(writer);
    const stream_result r = writer->impl.write(i, o);
    // Both positions are copied back on errors too, so the caller can tell how much was taken and
    // produced before the failure.
    in->pos = i.pos;
    out->pos = o.pos;
    set(pending, r.pending);
    return to_c(r.status);
}

tavrinel_status tavrinel_writer_flush(tavrinel_writer *writer, tavrinel_out_buffer *out,
                                      size_t *pending) {
    out_buffer o;
    if (const tavrinel_status kept = kept_status(writer); kept != TAVRINEL_OK) return kept;
    // There is no input buffer here, so nothing to test for overlap; a bad output still goes
    // through refuse.
    if (!from_c(out, o)) return refuse(writer);
    const stream_result r = writer->impl.flush(o);
    out->pos = o.pos;
    set(pending, r.pending);
    return to_c(r.status);
}

tavrinel_status tavrinel_writer_end(tavrinel_writer *writer, tavrinel_out_buffer *out,
                                    size_t *pending) {
    out_buffer o;
    if (const tavrinel_status kept = kept_status(writer); kept != TAVRINEL_OK) return kept;
    if (!from_c(out, o)) return refuse(writer);
    const stream_result r = writer->impl.end(o);
    // As in update, the position is handed back whatever the status.
    out->pos = o.pos;
    set(pending, r.pending);
    return to_c(r.status);
}

tavrinel_status tavrinel_reader_create(const tavrinel_reader_options *options,
                                       tavrinel_reader **reader) {
    if (reader == nullptr) return TAVRINEL_BAD_ARGUMENT;
    *reader = nullptr;
    tavrinel_reader_options o = default_reader_options();
    // Checked after *reader is set to NULL, so a refused call leaves no stale pointer behind.
    if (!load_options(options, o) || o.reserved != 0) return TAVRINEL_BAD_ARGUMENT;
    return create(reader,
                  reader_options{o.threads, o.max_block_log, o.max_memory, o.across_frames == 0});
}

void tavrinel_reader_free(tavrinel_reader *reader) {
    delete reader;
}

tavrinel_status tavrinel_reader_reset(tavrinel_reader *reader) {
    if (reader == nullptr) return TAVRINEL_BAD_ARGUMENT;
    reader->impl.reset();
    return to_c(reader->impl.status());
}

tavrinel_status tavrinel_reader_update(tavrinel_reader *reader, tavrinel_in_buffer *in,
                                       tavrinel_out_buffer *out, size_t *pending, int *frame_end) {
    in_buffer i;
    out_buffer o;
    if (const tavrinel_status kept = kept_status(reader); kept != TAVRINEL_OK) return kept;
    // Unlike the writer's calls, misuse returns at once and never reaches the C++ reader.
    if (!from_c(in, i) || !from_c(out, o) || !apart(in, out)) return TAVRINEL_BAD_ARGUMENT;
    const stream_result r = reader->impl.read(i, o);
    in->pos = i.pos;
    out->pos = o.pos;
    set(pending, r.pending);
    // skippable matters only when something has ended: no end gives 0 even with skippable set, an
    // end with it gives TAVRINEL_SKIPPABLE_END, and an end without it TAVRINEL_FRAME_END.
    if (frame_end != nullptr)
        *frame_end = !r.frame_end ? 0 : r.skippable ? TAVRINEL_SKIPPABLE_END : TAVRINEL_FRAME_END;
    return to_c(r.status);
}

tavrinel_status tavrinel_reader_end(tavrinel_reader *reader, tavrinel_out_buffer *out,
                                    size_t *pending) {
    out_buffer o;
    // The kept error wins over a bad buffer here as well, and a NULL reader stops here.
    if (const tavrinel_status kept = kept_status(reader); kept != TAVRINEL_OK) return kept;
    if (!from_c(out, o)) return TAVRINEL_BAD_ARGUMENT;
    const stream_result r = reader->impl.end(o);
    out->pos = o.pos;
    set(pending, r.pending);
    return to_c(r.status);
}

tavrinel_status tavrinel_writer_status(const tavrinel_writer *writer) {
    return kept_status(writer);
}

tavrinel_status tavrinel_reader_status(const tavrinel_reader *reader) {
    return kept_status(reader);
}

tavrinel_status tavrinel_reader_position(const tavrinel_reader *reader,
                                         tavrinel_stream_position *position) {
    // The kept status is not consulted, so the position can still be asked for after a read has
    // failed.
    if (reader == nullptr || position == nullptr) return TAVRINEL_BAD_ARGUMENT;
    const stream_position p = reader->impl.position();
    *position = {p.offset, p.frame, p.block, to_c(p.options)};
    return TAVRINEL_OK;
}

unsigned tavrinel_reader_threads(const tavrinel_reader *reader) {
    return reader == nullptr ? 0 : reader->impl.threads();
}

uint64_t tavrinel_writer_memory(unsigned block_log, unsigned threads) {
    return writer_memory(block_log, threads);
}

uint64_t tavrinel_reader_memory(unsigned block_log, unsigned threads) {
    return reader_memory(block_log, threads);
}

size_t tavrinel_writer_in_size(void) {
    return WRITER_IN_SIZE;
}

size_t tavrinel_writer_out_size(void) {
    return WRITER_OUT_SIZE;
}

size_t tavrinel_reader_in_size(void) {
    return READER_IN_SIZE;
}

size_t tavrinel_reader_out_size(void) {
    return READER_OUT_SIZE;
}

tavrinel_status tavrinel_raw_writer_init(tavrinel_raw_writer *writer) {
    if (writer == nullptr) return TAVRINEL_BAD_ARGUMENT;
    // The whole state lives in the caller's struct and owns nothing outside it, so there is no
    // free function, and initialising again simply starts over.
    store(writer, raw_writer());
    return TAVRINEL_OK;
}

tavrinel_status tavrinel_raw_writer_update(tavrinel_raw_writer *writer, tavrinel_in_buffer *in,
                                           tavrinel_out_buffer *out) {
    in_buffer i;
    out_buffer o;
    if (writer == nullptr || !from_c(in, i) || !from_c(out, o) || !apart(in, out))
        return TAVRINEL_BAD_ARGUMENT;
    raw_writer w = load<raw_writer>(writer);
    // Only the part from pos onward is handed over, so the counts that come back are relative to
    // it and are added: pos 10 with 5 consumed becomes 15. The streaming objects move pos
    // themselves, which is why their calls assign instead.
    const raw_write_result r = w.update(i.data.subspan(i.pos), o.data.subspan(o.pos));
    // Stored before the status is looked at, so the state stays in step with the positions moved
    // below.
    store(writer, w);
    in->pos += r.consumed;
    out->pos += r.written;
    return to_c(r.status);
}

tavrinel_status tavrinel_raw_writer_finish(tavrinel_raw_writer *writer, tavrinel_out_buffer *out,
                                           uint64_t *bits) {
    out_buffer o;
    if (writer == nullptr || !from_c(out, o)) return TAVRINEL_BAD_ARGUMENT;
    raw_writer w = load<raw_writer>(writer);
    const raw_write_result r = w.finish(o.data.subspan(o.pos));
    store(writer, w);
    out->pos += r.written;
    // bits is optional and is written only on success; with any other status it keeps its old
    // value.
    if (bits != nullptr && r.status == error::ok) *bits = w.bits();
    return to_c(r.status);
}

tavrinel_status tavrinel_raw_reader_init(tavrinel_raw_reader *reader) {
    if (reader == nullptr) return TAVRINEL_BAD_ARGUMENT;
    store(reader, raw_reader());
    return TAVRINEL_OK;
}

tavrinel_status tavrinel_raw_reader_update(tavrinel_raw_reader *reader, tavrinel_in_buffer *in,
                                           tavrinel_out_buffer *out, int *done) {
    in_buffer i;
    out_buffer o;
    if (reader == nullptr || !from_c(in, i) || !from_c(out, o) || !apart(in, out))
        return TAVRINEL_BAD_ARGUMENT;
    raw_reader r = load<raw_reader>(reader);
    // Works on a copy and on the rest of each buffer, as the raw writer does, and adds the counts
    // in the same way.
    const raw_read_result got = r.update(i.data.subspan(i.pos), o.data.subspan(o.pos));
    store(reader, r);
    in->pos += got.consumed;
    out->pos += got.written;
    if (done != nullptr) *done = got.done ? 1 : 0;
    // Valid arguments give TAVRINEL_OK whatever the stream holds; the verdict on it comes from
    // tavrinel_raw_reader_finish.
    return TAVRINEL_OK;
}

tavrinel_status tavrinel_raw_reader_finish(const tavrinel_raw_reader *reader, uint64_t *bits) {
    if (reader == nullptr) return TAVRINEL_BAD_ARGUMENT;
    const raw_reader r = load<raw_reader>(reader);
    // Set even if the status returned below is an error, unlike in tavrinel_raw_writer_finish. The
    // state is not stored back, so this call can be repeated.
    if (bits != nullptr) *bits = r.bits();
    return to_c(r.finish());
}

} // extern "C"
