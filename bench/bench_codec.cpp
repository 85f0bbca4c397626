// Throughput of the codec and of its peers on the same data:
//   tavrinel/compress, tavrinel/expand    the exported functions
//   bounded/compress, bounded/expand      the C++ API on spans
//   model/compress, model/expand          the bit-at-a-time model of the format
//   zlib/deflate_huffman, zlib/inflate    raw deflate with Z_HUFFMAN_ONLY and back
//   libdeflate/inflate                    libdeflate decompressing that same stream
//   huff0/...                             huff0 with one fixed table from the same
//                                         weights (when built with libzstd.a)
//   packets/...                           ns per call over 20,000 distinct packets
//                                         of 16, 64 and 256 bytes (instructions per
//                                         call: scripts/packet_instructions.sh)
//   frame/..., stream/...                 whole-buffer frames beside the streaming
//                                         writer and reader, in pieces
// Bytes processed are always the uncompressed bytes. Every iteration checks
// its result, so a broken codec cannot post a number.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bit_model.h"
#include "ceiling.h"
#include "code_construction.h"
#include "data_gen.h"
#include "tavrinel.h"
#include "tavrinel.hpp"
#ifdef TAVRINEL_BENCH_HUFF0
#include "huff0_peer.h"
#endif

namespace {

using tavrinel::testing::data_kind;
using bytes = std::vector<uint8_t>;

// Each size is paired with five kinds of data in main, giving 20 corpora. A size must fit the
// int32_t length that compress_buffer takes and the uInt that zlib takes.
constexpr std::size_t SIZES[] = {64, 4096, 256 << 10, 16 << 20};

// A real binary of the system, repeated to the requested size.
bytes make_elf(std::size_t n) {
    // The first path that opens and holds at least 4096 bytes wins, so the elf figures of two
    // machines compare only if both picked the same file. /proc/self/exe is the running benchmark
    // itself, the last resort.
    for (const char *path : {"/usr/bin/cmake", "/usr/bin/ctest", "/proc/self/exe"}) {
        std::ifstream f(path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A path that
        // did not open gives an empty vector, which the size check below passes over.
        bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // This also guarantees that the modulus in the copy below is not zero.
        if (file.size() < 4096) continue;
        bytes out(n);
        // With a file of 10,000 bytes, out[10000] is file[0] again. A size below the file's length
        // takes just its beginning, so the 64-byte corpus is the first 64 bytes of the binary.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = file[i % file.size()];
        return out;
    }
    std::fprintf(stderr, "no ELF file found\n");
    std::abort();
}

// One input with its compressed form for each codec, prepared before any timing. Decoders read
// these streams, and encoders compare the size of their result with them. Registered benchmarks
// keep a raw pointer to it, so a corpus must stay in place until the last run is over.
struct corpus {
    std::string name;
    bytes data;
    bytes stream; // tavrinel stream
    // The exact length of stream in bits. The vector only knows whole bytes, so compressors that
    // report bits are checked against this field.
    int32_t bits = 0;
    // Shared by the zlib and libdeflate decoders. Its length is also what bm_zlib_deflate must
    // reproduce, so both places have to use the same deflate settings.
    bytes deflated; // raw deflate, Huffman only
#ifdef TAVRINEL_BENCH_HUFF0
    bytes huff0_1x;         // huff0, one stream
    huff0::blocks huff0_4x; // huff0, four streams per block
#endif
};

#ifdef TAVRINEL_BENCH_HUFF0
// The codec is built from the symbol frequencies on the first call and then shared. make_corpus
// makes that first call, so building the table does not fall into a timed loop.
const huff0::codec &huff0_codec() {
    static const huff0::codec codec(tavrinel::detail::symbol_frequency.data());
    return codec;
}

// huff0 must give back the same data, or its figures mean nothing.
void check_huff0(const corpus &c) {
    const huff0::codec &h = huff0_codec();
    // Each layout is decoded with x2 off and on, since all four combinations are benchmarked on
    // these same streams.
    for (bool x2 : {false, true}) {
        bytes back(c.data.size());
        if (!h.decompress_1x(x2, c.huff0_1x.data(), c.huff0_1x.size(), back.data(), back.size()) ||
            back != c.data)
            std::abort();
        // back already holds the right bytes from the one-stream pass. Without clearing it, a
        // four-stream decoder that wrote nothing would still compare equal.
        std::fill(back.begin(), back.end(), 0);
        if (!h.decompress_4x(x2, c.huff0_4x, back.data()) || back != c.data) std::abort();
    }
}
#endif

bytes deflate_huffman(const bytes &data) {
    // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own.
    z_stream z{};
    // Negative window bits select raw deflate, without zlib header or checksum, so the same bytes
    // can be given to libdeflate_deflate_decompress.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK) std::abort();
    // deflateBound must come after deflateInit2, because the bound depends on the settings. With
    // that much room a single deflate call with Z_FINISH reaches Z_STREAM_END.
    bytes out(deflateBound(&z, data.size()));
    // next_in is not const in zlib's default interface, but deflate does not write through it.
    z.next_in = const_cast<uint8_t *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// n bytes of the named kind: the test data kinds, or "elf".
bytes make_input(const std::string &kind, std::size_t n) {
    // "elf" is handled first because it is not one of the data_kind values. The other kinds are
    // found by comparing their printed names.
    if (kind == "elf") return make_elf(n);
    for (data_kind k : {data_kind::weights, data_kind::uniform, data_kind::zeros, data_kind::text})
        if (tavrinel::testing::name_of(k) == kind) return tavrinel::testing::make_data(k, n, 42);
    // A misspelt kind in main's corpus and packet lists stops the program at startup. One in the
    // big_case list shows only when that benchmark first asks for its input.
    std::fprintf(stderr, "unknown data kind %s\n", kind.c_str());
    std::abort();
}

// Builds the reference results with the exported compress_buffer. The bounded API and the bit
// model are later held to the same bit count, so a disagreement between the three shows up as a
// failed benchmark.
corpus make_corpus(const std::string &kind, std::size_t n) {
    corpus c;
    c.name = kind;
    c.data = make_input(kind, n);
    c.stream.resize(tavrinel::max_compressed_size(n));
    c.bits = compress_buffer(c.data.data(), static_cast<int32_t>(n), c.stream.data());
    // Rounds the bits up to whole bytes and drops the spare room: 13 bits give (13 + 7) / 8 = 2
    // bytes, 16 bits give 23 / 8 = 2. bits must be set before this line.
    c.stream.resize((static_cast<std::size_t>(c.bits) + 7) / 8);
    c.deflated = deflate_huffman(c.data);
#ifdef TAVRINEL_BENCH_HUFF0
    c.huff0_1x.resize(huff0::codec::compress_room(n));
    // The vector first gets the worst-case room, then shrinks to the size compress_1x returns. A
    // return of 0 leaves it empty, which the next line treats as failure.
    c.huff0_1x.resize(
        huff0_codec().compress_1x(c.data.data(), n, c.huff0_1x.data(), c.huff0_1x.size()));
    if (c.huff0_1x.empty()) std::abort();
    huff0_codec().compress_4x(c.data.data(), n, c.huff0_4x);
    check_huff0(c);
#endif
    return c;
}

// SkipWithError marks the run as failed but does not leave the benchmark function. Callers
// therefore write return fail(...), which also skips SetBytesProcessed, so no throughput is set
// for a failed run.
void fail(benchmark::State &state, const char *what) {
    state.SkipWithError(what);
}

// The output buffer is allocated once, outside the loop, so the timing covers the call and a cheap
// check of the bit count. The other compress benchmarks with a caller's buffer follow the same
// pattern.
void bm_compress(benchmark::State &state, const corpus *c) {
    bytes out(tavrinel::max_compressed_size(c->data.size()));
    for (auto _ : state) {
        const int32_t bits =
            compress_buffer(c->data.data(), static_cast<int32_t>(c->data.size()), out.data());
        if (bits != c->bits) return fail(state, "wrong bit count");
        // Makes the compiler treat the output as used, so it cannot drop the stores into a buffer
        // that nothing here reads.
        benchmark::DoNotOptimize(out.data());
    }
    // Reached only when every iteration passed its check. The count is of uncompressed bytes,
    // which keeps the codecs comparable whatever their ratio.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_expand(benchmark::State &state, const corpus *c) {
    bytes out(c->data.size());
    for (auto _ : state) {
        // expand_buffer is given neither the stream length nor the room in out. The buffer must
        // therefore be as large as the data that the stream was made from.
        if (expand_buffer(c->stream.data(), out.data()) != static_cast<int32_t>(c->data.size()))
            return fail(state, "wrong byte count");
        benchmark::DoNotOptimize(out.data());
    }
    // The full comparison runs once after the loop, outside the timing. It covers what the last
    // iteration left in out, while the loop itself checks the length.
    if (out != c->data) return fail(state, "wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_bounded_compress(benchmark::State &state, const corpus *c) {
    bytes out(tavrinel::max_compressed_size(c->data.size()));
    for (auto _ : state) {
        // Unlike the exported function, this call is given the extent of both buffers and returns
        // a result that is tested for success before its bit count is compared.
        const auto r = tavrinel::compress(c->data, out);
        if (!r || r.bits != static_cast<uint64_t>(c->bits)) return fail(state, "wrong bit count");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_bounded_expand(benchmark::State &state, const corpus *c) {
    bytes out(c->data.size());
    for (auto _ : state) {
        const auto r = tavrinel::expand(c->stream, out);
        if (!r || r.written != c->data.size()) return fail(state, "wrong byte count");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != c->data) return fail(state, "wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_model_compress(benchmark::State &state, const corpus *c) {
    // Constructed before the loop, so setting up the model is not part of the measured time.
    const tavrinel::testing::bit_model model;
    for (auto _ : state) {
        // The model returns its stream as an object instead of filling a buffer of the caller's,
        // so the cost of making that object is part of this figure.
        const auto s = model.compress(c->data);
        if (s.bits != c->bits) return fail(state, "wrong bit count");
        benchmark::DoNotOptimize(s.bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_model_expand(benchmark::State &state, const corpus *c) {
    const tavrinel::testing::bit_model model;
    // Starts empty and is sized by the model, so the size has to be checked as well as the return
    // value. Keeping it outside the loop lets later iterations reuse its storage.
    bytes out;
    for (auto _ : state) {
        if (!model.expand(c->stream, out) || out.size() != c->data.size())
            return fail(state, "wrong bytes");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_zlib_deflate(benchmark::State &state, const corpus *c) {
    z_stream z{};
    // These settings must match those in deflate_huffman, because the loop expects exactly the
    // size of c->deflated.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK)
        return fail(state, "deflateInit2");
    bytes out(deflateBound(&z, c->data.size()));
    for (auto _ : state) {
        // Resetting keeps the memory and settings of deflateInit2 and clears the totals.
        // Iterations thus time the coding rather than the allocation, and total_out counts one
        // pass only.
        deflateReset(&z);
        z.next_in = const_cast<uint8_t *>(c->data.data());
        z.avail_in = static_cast<uInt>(c->data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != c->deflated.size()) {
            // The early return must release the zlib state itself, since the deflateEnd after the
            // loop is not reached.
            deflateEnd(&z);
            return fail(state, "deflate");
        }
    }
    deflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_zlib_inflate(benchmark::State &state, const corpus *c) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return fail(state, "inflateInit2");
    // One byte more than the data, so avail_out does not fall to zero when the last data byte is
    // written.
    bytes out(c->data.size() + 1);
    for (auto _ : state) {
        // Without the reset, the second iteration would find the stream already ended. The raw
        // format chosen by the -15 above is kept.
        inflateReset(&z);
        z.next_in = const_cast<uint8_t *>(c->deflated.data());
        z.avail_in = static_cast<uInt>(c->deflated.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != c->data.size()) {
            inflateEnd(&z);
            return fail(state, "inflate");
        }
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_libdeflate_inflate(benchmark::State &state, const corpus *c) {
    // One decompressor serves all iterations and is freed on both ways out of the function.
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    bytes out(c->data.size());
    for (auto _ : state) {
        // Given a pointer for the actual size, libdeflate also reports success when the output is
        // shorter than the room. The comparison with the data size is what catches a short result.
        std::size_t actual = 0;
        if (libdeflate_deflate_decompress(d, c->deflated.data(), c->deflated.size(), out.data(),
                                          out.size(), &actual) != LIBDEFLATE_SUCCESS ||
            actual != c->data.size()) {
            libdeflate_free_decompressor(d);
            return fail(state, "libdeflate");
        }
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

#ifdef TAVRINEL_BENCH_HUFF0
void bm_huff0_compress_1x(benchmark::State &state, const corpus *c) {
    bytes out(huff0::codec::compress_room(c->data.size()));
    for (auto _ : state) {
        if (huff0_codec().compress_1x(c->data.data(), c->data.size(), out.data(), out.size()) !=
            c->huff0_1x.size())
            return fail(state, "huff0 compress");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_huff0_compress_4x(benchmark::State &state, const corpus *c) {
    // Kept across iterations so that its storage can be reused. The call's own return value is not
    // looked at, and the total size is the check.
    huff0::blocks out;
    for (auto _ : state) {
        huff0_codec().compress_4x(c->data.data(), c->data.size(), out);
        if (out.size() != c->huff0_4x.size()) return fail(state, "huff0 compress");
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

// X2 is a template parameter because the table in main holds plain function pointers that take
// just a state and a corpus. Each decoder variant thus becomes a function of its own.
template <bool X2> void bm_huff0_decompress_1x(benchmark::State &state, const corpus *c) {
    bytes out(c->data.size());
    for (auto _ : state) {
        if (!huff0_codec().decompress_1x(X2, c->huff0_1x.data(), c->huff0_1x.size(), out.data(),
                                         out.size()))
            return fail(state, "huff0 decompress");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != c->data) return fail(state, "wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

template <bool X2> void bm_huff0_decompress_4x(benchmark::State &state, const corpus *c) {
    bytes out(c->data.size());
    for (auto _ : state) {
        if (!huff0_codec().decompress_4x(X2, c->huff0_4x, out.data()))
            return fail(state, "huff0 decompress");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != c->data) return fail(state, "wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}
#endif

// ---- Packets: many distinct small buffers, one call each --------------------
//
// The same buffer called again and again lets the branch predictor learn it;
// 20,000 different packets do not. The counter per_packet is the time per call (seconds).

constexpr std::size_t PACKET_COUNT = 20000;
// With PACKET_COUNT packets the input of one pass is 320,000, 1,280,000 or 5,120,000 bytes.
constexpr std::size_t PACKET_SIZES[] = {16, 64, 256};

// Index i means the same packet in data and in each list of streams. The two huff0 lists stay
// empty in a build without huff0.
struct packets {
    std::string name;
    std::size_t size = 0;
    bytes data;                  // PACKET_COUNT packets of size bytes, back to back
    std::vector<bytes> streams;  // their tavrinel streams
    std::vector<bytes> huff0_1x; // and huff0's
    std::vector<bytes> huff0_4x;
};

packets make_packets(const std::string &kind, std::size_t size) {
    packets p;
    p.name = kind;
    p.size = size;
    // make_corpus is used for its data alone. In a huff0 build it also runs check_huff0 over all
    // the packets as one buffer.
    p.data = make_corpus(kind, size * PACKET_COUNT).data;
    for (std::size_t i = 0; i < PACKET_COUNT; ++i) {
        // Packet i covers the bytes from i * size up to (i + 1) * size. With a size of 64, packet
        // 3 is bytes 192 to 255.
        const auto packet = std::span(p.data).subspan(i * size, size);
        p.streams.push_back(tavrinel::compress(packet));
#ifdef TAVRINEL_BENCH_HUFF0
        bytes h(huff0::codec::compress_room(size));
        h.resize(huff0_codec().compress_1x(packet.data(), size, h.data(), h.size()));
        p.huff0_1x.push_back(h);
        // h was cut to the one-stream length above and already copied into the list, so it must
        // grow back to full room before the four-stream call writes into it.
        h.resize(huff0::codec::compress_room(size));
        h.resize(huff0_codec().compress_4x_block(packet.data(), size, h.data(), h.size()));
        p.huff0_4x.push_back(h);
        // An empty vector means that the compressor returned 0, leaving no stream to time decoding
        // on, so setup stops here.
        if (p.huff0_1x.back().empty() || p.huff0_4x.back().empty()) std::abort();
#endif
    }
    return p;
}

// Calls fn(i) for each packet in turn, and one benchmark iteration is a whole pass over
// PACKET_COUNT packets. fn returns whether its result was right, and the first false ends the run.
// Taking fn as a template parameter lets it be inlined. Whatever it does besides the codec call is
// timed with every packet, so its check has to stay cheap.
template <typename packet_fn>
void run_packets(benchmark::State &state, const packets *p, packet_fn fn) {
    state.SetLabel(std::to_string(p->size) + " B");
    for (auto _ : state)
        for (std::size_t i = 0; i < PACKET_COUNT; ++i)
            if (!fn(i)) return fail(state, "wrong result");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PACKET_COUNT * p->size));
    // The rate flag gives calls per second over all iterations, and kInvert turns that into
    // seconds per call. If one pass takes 1 ms, the counter is 0.001 / 20,000 = 0.00000005, or 50
    // ns.
    state.counters["per_packet"] = benchmark::Counter(
        static_cast<double>(PACKET_COUNT),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bm_packets_compress(benchmark::State &state, const packets *p) {
    bytes out(tavrinel::max_compressed_size(p->size));
    run_packets(state, p, [&](std::size_t i) {
        const int32_t bits = compress_buffer(p->data.data() + i * p->size,
                                             static_cast<int32_t>(p->size), out.data());
        benchmark::DoNotOptimize(out.data());
        // The stored streams know their length in bytes, so the bit count is rounded up first: 61
        // bits become 68 / 8 = 8 bytes.
        return static_cast<std::size_t>(bits + 7) / 8 == p->streams[i].size();
    });
}

void bm_packets_bounded_compress(benchmark::State &state, const packets *p) {
    bytes out(tavrinel::max_compressed_size(p->size));
    run_packets(state, p, [&](std::size_t i) {
        const auto r = tavrinel::compress(std::span(p->data).subspan(i * p->size, p->size), out);
        benchmark::DoNotOptimize(out.data());
        // The result rounds to bytes itself, so no arithmetic on bits is needed here.
        return r.bytes() == p->streams[i].size();
    });
}

void bm_packets_expand(benchmark::State &state, const packets *p) {
    bytes out(p->size);
    run_packets(state, p, [&](std::size_t i) {
        // The streams were made by the C++ compress overload, so this also decodes that API's
        // output with the exported function.
        const int32_t n = expand_buffer(p->streams[i].data(), out.data());
        benchmark::DoNotOptimize(out.data());
        return n == static_cast<int32_t>(p->size);
    });
}

void bm_packets_bounded_expand(benchmark::State &state, const packets *p) {
    bytes out(p->size);
    run_packets(state, p, [&](std::size_t i) {
        const auto r = tavrinel::expand(p->streams[i], out);
        benchmark::DoNotOptimize(out.data());
        return r.written == p->size;
    });
}

#ifdef TAVRINEL_BENCH_HUFF0
void bm_packets_huff0_compress_1x(benchmark::State &state, const packets *p) {
    bytes out(huff0::codec::compress_room(p->size));
    run_packets(state, p, [&](std::size_t i) {
        const std::size_t n = huff0_codec().compress_1x(p->data.data() + i * p->size, p->size,
                                                        out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        return n == p->huff0_1x[i].size();
    });
}

template <bool X2> void bm_packets_huff0_decompress_1x(benchmark::State &state, const packets *p) {
    bytes out(p->size);
    run_packets(state, p, [&](std::size_t i) {
        const bool ok = huff0_codec().decompress_1x(X2, p->huff0_1x[i].data(),
                                                    p->huff0_1x[i].size(), out.data(), p->size);
        benchmark::DoNotOptimize(out.data());
        return ok;
    });
}

template <bool X2> void bm_packets_huff0_decompress_4x(benchmark::State &state, const packets *p) {
    bytes out(p->size);
    run_packets(state, p, [&](std::size_t i) {
        // The single-block call, matching the compress_4x_block that make_packets used. The plain
        // 4x calls work on a huff0::blocks object instead.
        const bool ok = huff0_codec().decompress_4x_block(
            X2, p->huff0_4x[i].data(), p->huff0_4x[i].size(), out.data(), p->size);
        benchmark::DoNotOptimize(out.data());
        return ok;
    });
}
#endif

// ---- One stream on several threads --------------------------------------------
//
// parallel/{compress,expand}/KIND/SIZE/T: the *_parallel calls on T threads
// (T = 1 is the one-thread call). Real time, since the work is spread. The
// big inputs are made when first needed, one at a time.

struct big_input {
    // kind and size together are the key by which get_big_input decides whether the held input can
    // be used again.
    std::string kind;
    std::size_t size = 0;
    bytes data, stream;
};

// Returns the one held input, rebuilding it when kind or size differs. The reference stays valid,
// but its contents change at the next call with another key, so a caller must not work with two
// inputs at once. There is no lock around the check: it is called from the benchmark function
// before any worker threads are used.
const big_input &get_big_input(const std::string &kind, std::size_t n) {
    static big_input current;
    if (current.kind != kind || current.size != n) {
        // Clearing first releases the old data and stream before the new ones are allocated, so
        // two inputs of up to 256 MiB do not have to fit in memory together.
        current = {};
        current.kind = kind;
        current.size = n;
        current.data = make_input(kind, n);
        current.stream = tavrinel::compress(current.data);
    }
    return current;
}

// Describes an input without holding it. Registration can then list every large case cheaply, and
// the bytes are made when a benchmark runs.
struct big_case {
    std::string kind;
    std::size_t size;
};

void bm_parallel_compress(benchmark::State &state, const big_case *c) {
    const big_input &b = get_big_input(c->kind, c->size);
    const auto threads = static_cast<unsigned>(state.range(0));
    // Filling the buffer touches its pages before the loop, so the first iteration does not pay
    // for page faults.
    bytes out(tavrinel::max_compressed_size(b.data.size()), 1);
    for (auto _ : state) {
        const auto r = threads == 1 ? tavrinel::compress(b.data, out)
                                    : tavrinel::compress_parallel(b.data, out, threads);
        if (!r || r.bytes() != b.stream.size()) return fail(state, "wrong bit count");
        benchmark::DoNotOptimize(out.data());
    }
    // out has worst-case room, so it is cut to the stream's length before comparing. The parallel
    // call must give exactly the bytes of the one-thread call, whatever the thread count.
    out.resize(b.stream.size());
    if (out != b.stream) return fail(state, "wrong stream");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.data.size()));
}

void bm_parallel_expand(benchmark::State &state, const big_case *c) {
    const big_input &b = get_big_input(c->kind, c->size);
    const auto threads = static_cast<unsigned>(state.range(0));
    // The fill of 1 touches the pages early, and an output byte left unwritten stays 1, which the
    // final comparison reports wherever the data differs.
    bytes out(b.data.size(), 1);
    for (auto _ : state) {
        const auto r = threads == 1 ? tavrinel::expand(b.stream, out)
                                    : tavrinel::expand_parallel(b.stream, out, threads);
        if (!r || r.written != b.data.size()) return fail(state, "wrong byte count");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != b.data) return fail(state, "wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.data.size()));
}

// independent/{compress,expand}/KIND/SIZE/T: T threads each coding SIZE / T
// bytes of their own (ceiling_threads), the ceiling for the calls above.
void bm_independent(benchmark::State &state, const big_case *c, bool expanding) {
    const big_input &b = get_big_input(c->kind, c->size);
    const auto threads = static_cast<unsigned>(state.range(0));
    // Rounds down, but 64 MiB and 256 MiB divide evenly by the registered 1, 2, 4 and 8 threads.
    // For 64 MiB on 8 threads each part is 8 MiB.
    const std::size_t part = b.data.size() / threads;
    // Thread t uses element t alone, and both vectors are complete before the threads start, so
    // the workers need no locking among themselves.
    std::vector<bytes> streams, outs;
    for (unsigned t = 0; t < threads; ++t) {
        const auto data = std::span(b.data).subspan(t * part, part);
        streams.push_back(tavrinel::compress(data));
        outs.emplace_back(expanding ? part : tavrinel::max_compressed_size(part), 1);
    }
    // Captures by reference, so the streams, the outputs and the input must outlive the ceiling
    // object that runs it.
    const auto work = [&](unsigned t) {
        if (expanding)
            tavrinel::expand(streams[t], outs[t]);
        else
            tavrinel::compress(std::span(b.data).subspan(t * part, part), outs[t]);
    };
    {
        // The inner block ends this object's life before the outputs are read below.
        ceiling_threads ceiling(threads, work);
        for (auto _ : state) {
            ceiling.run();
            benchmark::DoNotOptimize(outs.data());
        }
    }
    // When expanding, output t is compared with its own slice of the input. With parts of 16 MiB,
    // thread 2 is compared from offset 32 MiB.
    for (unsigned t = 0; t < threads; ++t)
        if (expanding && !std::equal(outs[t].begin(), outs[t].end(), b.data.begin() + t * part))
            return fail(state, "wrong bytes");
    // Counts part * threads rather than the input size, so the figure stays right even if the
    // division above leaves a remainder.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * part * threads));
}

// This wrapper and the next fix the direction, which gives them the same signature as the parallel
// benchmarks and lets main register both through one loop.
void bm_independent_compress(benchmark::State &state, const big_case *c) {
    bm_independent(state, c, false);
}
void bm_independent_expand(benchmark::State &state, const big_case *c) {
    bm_independent(state, c, true);
}

// ---- Frames whole and streamed ------------------------------------------------
//
// frame/{compress,expand}/KIND/SIZE: compress_frame and expand_frame on whole
// buffers; stream/{write,read}/KIND/SIZE/IN/OUT/T: frame_writer and
// frame_reader on T threads, given the input IN bytes at a time and output
// room OUT bytes at a time (0: the rest of the output buffer), the same
// frames as the whole-buffer calls. Real time. One input is kept at a time.

struct big_frame {
    std::string kind;
    std::size_t size = 0;
    bytes data, frame;
};

// Works like get_big_input, with the same rule that the next call for another key replaces the
// contents. It has its own slot, so the last big_input stays in memory while the frame benchmarks
// run.
const big_frame &get_big_frame(const std::string &kind, std::size_t n) {
    static big_frame current;
    if (current.kind != kind || current.size != n) {
        current = {};
        current.kind = kind;
        current.size = n;
        current.data = make_input(kind, n);
        current.frame = tavrinel::compress_frame(current.data);
    }
    return current;
}

void bm_frame_compress(benchmark::State &state, const big_case *c) {
    const big_frame &f = get_big_frame(c->kind, c->size);
    bytes out(tavrinel::max_frame_size(f.data.size()), 1);
    for (auto _ : state) {
        const auto r = tavrinel::compress_frame(f.data, out);
        // A frame is measured in whole bytes, so the check uses written and not a bit count.
        if (!r || r.written != f.frame.size()) return fail(state, "wrong frame size");
        benchmark::DoNotOptimize(out.data());
    }
    out.resize(f.frame.size());
    if (out != f.frame) return fail(state, "wrong frame");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
}

void bm_frame_expand(benchmark::State &state, const big_case *c) {
    const big_frame &f = get_big_frame(c->kind, c->size);
    bytes out(f.data.size(), 1);
    for (auto _ : state) {
        const auto r = tavrinel::expand_frame(f.frame, out);
        if (!r || r.written != f.data.size()) return fail(state, "wrong byte count");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != f.data) return fail(state, "wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
}

// Runs a streaming object over from, IN bytes at a time, into to, with room
// given OUT bytes at a time; step(in, out) is its update call and finish(out)
// its end call. Returns the bytes written, or SIZE_MAX on an error.
template <typename step_fn, typename finish_fn>
std::size_t stream_through(std::span<const uint8_t> from, std::span<uint8_t> to,
                           std::size_t in_piece, std::size_t out_piece, step_fn step,
                           finish_fn finish) {
    // Total output over all calls. room() uses it to place the next piece directly behind the last
    // one.
    std::size_t written = 0;
    // Makes a fresh out_buffer for each call, so its pos counts that call's bytes alone. With 100
    // bytes in to, 70 written and an out_piece of 64, the next room is min(64, 30) = 30 bytes. to
    // must be large enough for the whole output, since a full one yields empty pieces.
    const auto room = [&] {
        const std::size_t n =
            out_piece == 0 ? to.size() - written : std::min(out_piece, to.size() - written);
        return tavrinel::out_buffer{to.subspan(written, n)};
    };
    // Empty input skips this loop and goes straight to the finish calls. in_piece must not be 0,
    // or at would not advance.
    for (std::size_t at = 0; at < from.size();) {
        // The last piece is whatever remains: 100 KiB in pieces of 64 KiB gives 64 and then 36. A
        // piece size above the total passes all the input at once.
        tavrinel::in_buffer in{from.subspan(at, std::min(in_piece, from.size() - at))};
        tavrinel::stream_result r;
        do {
            tavrinel::out_buffer out = room();
            r = step(in, out);
            written += out.pos;
            // SIZE_MAX cannot equal a real output size, so the callers' comparison with the
            // expected size also catches errors.
            if (!r) return SIZE_MAX;
        } while (in.pos < in.data.size() || r.pending > 0);
        at += in.data.size();
    }
    // finish is called at least once and then again, with new room each time, until nothing is
    // pending. With small output pieces the end of the stream may need several calls.
    for (;;) {
        tavrinel::out_buffer out = room();
        const tavrinel::stream_result r = finish(out);
        written += out.pos;
        if (!r) return SIZE_MAX;
        if (r.pending == 0) return written;
    }
}

void bm_stream_write(benchmark::State &state, const big_case *c) {
    const big_frame &f = get_big_frame(c->kind, c->size);
    const auto in_piece = static_cast<std::size_t>(state.range(0));
    const auto out_piece = static_cast<std::size_t>(state.range(1));
    bytes out(tavrinel::max_frame_size(f.data.size()), 1);
    // One writer serves all iterations. Its thread count is the third registered argument, and the
    // other option keeps its default.
    tavrinel::frame_writer writer({{}, static_cast<unsigned>(state.range(2))});
    for (auto _ : state) {
        // Starts a new frame. The previous iteration ended the last one, so without this the
        // writer could not be used again from the top.
        writer.reset();
        const std::size_t n = stream_through(
            f.data, out, in_piece, out_piece,
            [&](tavrinel::in_buffer &in, tavrinel::out_buffer &o) { return writer.write(in, o); },
            [&](tavrinel::out_buffer &o) { return writer.end(o); });
        if (n != f.frame.size()) return fail(state, "wrong frame size");
        benchmark::DoNotOptimize(out.data());
    }
    // The streamed frame must match compress_frame byte for byte, whatever the piece sizes and
    // thread count.
    out.resize(f.frame.size());
    if (out != f.frame) return fail(state, "wrong frame");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
}

// Here the input pieces are counted in frame bytes and the output pieces in expanded bytes, the
// reverse of bm_stream_write.
void bm_stream_read(benchmark::State &state, const big_case *c) {
    const big_frame &f = get_big_frame(c->kind, c->size);
    const auto in_piece = static_cast<std::size_t>(state.range(0));
    const auto out_piece = static_cast<std::size_t>(state.range(1));
    bytes out(f.data.size(), 1);
    tavrinel::frame_reader reader({static_cast<unsigned>(state.range(2))});
    for (auto _ : state) {
        reader.reset();
        const std::size_t n = stream_through(
            f.frame, out, in_piece, out_piece,
            [&](tavrinel::in_buffer &in, tavrinel::out_buffer &o) { return reader.read(in, o); },
            [&](tavrinel::out_buffer &o) { return reader.end(o); });
        if (n != f.data.size()) return fail(state, "wrong byte count");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != f.data) return fail(state, "wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
}

void bm_init(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(init_compression());
}

// Preparation plus one small call, as a host that starts up and sends one packet.
void bm_init_and_first_packet(benchmark::State &state) {
    const bytes packet = tavrinel::testing::make_data(data_kind::weights, 64, 9);
    // max_compressed_size is usable as a constant expression, so the buffer can live on the stack
    // and no allocation enters this small measurement.
    uint8_t out[tavrinel::max_compressed_size(64)];
    for (auto _ : state) {
        init_compression();
        benchmark::DoNotOptimize(compress_buffer(packet.data(), 64, out));
    }
}

} // namespace

int main(int argc, char **argv) {
    // Takes the library's own flags out of argv before anything else is done.
    benchmark::Initialize(&argc, argv);
    // Registered benchmarks hold raw pointers into this list. The unique_ptr keeps each corpus at
    // a fixed address while the vector grows. All the corpora are built here, even when a filter
    // later leaves most benchmarks out.
    static std::vector<std::unique_ptr<corpus>> corpora;
    for (const char *kind : {"weights", "elf", "uniform", "zeros", "text"})
        for (std::size_t n : SIZES)
            corpora.push_back(std::make_unique<corpus>(make_corpus(kind, n)));

    benchmark::RegisterBenchmark("init_compression", bm_init);
    benchmark::RegisterBenchmark("init_and_first_packet", bm_init_and_first_packet);
    // Every entry has the same signature, so adding a codec takes one function and one line here.
    // The 9 entries, or 15 with huff0, times 20 corpora give 180 or 300 benchmarks.
    const struct {
        const char *name;
        void (*fn)(benchmark::State &, const corpus *);
    } runs[] = {
        {"tavrinel/compress", bm_compress},
        {"tavrinel/expand", bm_expand},
        {"bounded/compress", bm_bounded_compress},
        {"bounded/expand", bm_bounded_expand},
        {"model/compress", bm_model_compress},
        {"model/expand", bm_model_expand},
        {"zlib/deflate_huffman", bm_zlib_deflate},
        {"zlib/inflate", bm_zlib_inflate},
        {"libdeflate/inflate", bm_libdeflate_inflate},
#ifdef TAVRINEL_BENCH_HUFF0
        {"huff0/compress_1x", bm_huff0_compress_1x},
        {"huff0/compress_4x", bm_huff0_compress_4x},
        {"huff0/decompress_1x1", bm_huff0_decompress_1x<false>},
        {"huff0/decompress_1x2", bm_huff0_decompress_1x<true>},
        {"huff0/decompress_4x1", bm_huff0_decompress_4x<false>},
        {"huff0/decompress_4x2", bm_huff0_decompress_4x<true>},
#endif
    };
    for (const auto &c : corpora)
        for (const auto &r : runs) {
            // Gives names such as tavrinel/compress/weights/4096, which a filter can select by
            // codec, kind or size.
            const std::string name =
                std::string(r.name) + "/" + c->name + "/" + std::to_string(c->data.size());
            benchmark::RegisterBenchmark(name.c_str(), r.fn, c.get());
        }

    // Three kinds at three sizes give nine sets, held by pointer for the same reason as the
    // corpora.
    static std::vector<std::unique_ptr<packets>> packet_sets;
    for (const char *kind : {"weights", "elf", "text"})
        for (std::size_t n : PACKET_SIZES)
            packet_sets.push_back(std::make_unique<packets>(make_packets(kind, n)));
    const struct {
        const char *name;
        void (*fn)(benchmark::State &, const packets *);
    } packet_runs[] = {
        {"packets/compress", bm_packets_compress},
        {"packets/bounded_compress", bm_packets_bounded_compress},
        {"packets/expand", bm_packets_expand},
        {"packets/bounded_expand", bm_packets_bounded_expand},
#ifdef TAVRINEL_BENCH_HUFF0
        {"packets/huff0_compress_1x", bm_packets_huff0_compress_1x},
        {"packets/huff0_decompress_1x1", bm_packets_huff0_decompress_1x<false>},
        {"packets/huff0_decompress_1x2", bm_packets_huff0_decompress_1x<true>},
        {"packets/huff0_decompress_4x1", bm_packets_huff0_decompress_4x<false>},
        {"packets/huff0_decompress_4x2", bm_packets_huff0_decompress_4x<true>},
#endif
    };
    for (const auto &p : packet_sets)
        for (const auto &r : packet_runs) {
            const std::string name =
                std::string(r.name) + "/" + p->name + "/" + std::to_string(p->size);
            benchmark::RegisterBenchmark(name.c_str(), r.fn, p.get());
        }

    // Ten cases, grouped by size and then kind. All 16 threaded benchmarks of a case are
    // registered next to each other, so get_big_input builds each input once instead of switching
    // back and forth.
    static std::vector<std::unique_ptr<big_case>> big_cases;
    for (std::size_t n : {std::size_t{64} << 20, std::size_t{256} << 20})
        for (const char *kind : {"weights", "elf", "uniform", "zeros", "text"})
            big_cases.push_back(std::make_unique<big_case>(big_case{kind, n}));
    // Each threaded call beside its ceiling at the same thread count, so
    // that the two meet the same load on a shared machine.
    for (const auto &c : big_cases)
        for (const auto &[op, threaded, ceiling] :
             {std::tuple{"compress", &bm_parallel_compress, &bm_independent_compress},
              std::tuple{"expand", &bm_parallel_expand, &bm_independent_expand}})
            for (int threads : {1, 2, 4, 8})
                for (const auto &[family, fn] :
                     {std::pair{"parallel/", threaded}, std::pair{"independent/", ceiling}}) {
                    // The library appends the argument and the clock, so a full name reads
                    // parallel/compress/weights/67108864/4/real_time.
                    const std::string name =
                        std::string(family) + op + "/" + c->kind + "/" + std::to_string(c->size);
                    benchmark::RegisterBenchmark(name.c_str(), fn, c.get())
                        ->Arg(threads)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
                }
    // Whole-buffer frames beside the streaming objects, on the same inputs.
    for (const auto &c : big_cases) {
        // Skips the 64 MiB cases, leaving one frame input for each of the five kinds.
        if (c->size != std::size_t{256} << 20) continue;
        const std::string tail = std::string(c->kind) + "/" + std::to_string(c->size);
        benchmark::RegisterBenchmark(("frame/compress/" + tail).c_str(), bm_frame_compress, c.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        // The arguments are input piece, output piece and threads, in the order bm_stream_write
        // reads them. An output piece of 0 offers all the room that is left.
        benchmark::RegisterBenchmark(("stream/write/" + tail).c_str(), bm_stream_write, c.get())
            ->Args({64 << 10, 64 << 10, 1})
            ->Args({64 << 10, 0, 1})
            ->Args({64 << 10, 0, 4})
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("frame/expand/" + tail).c_str(), bm_frame_expand, c.get())
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        // On threads also the tool's pieces at -T4, and all of the input at once.
        benchmark::RegisterBenchmark(("stream/read/" + tail).c_str(), bm_stream_read, c.get())
            ->Args({64 << 10, 64 << 10, 1})
            ->Args({64 << 10, 0, 1})
            ->Args({64 << 10, 0, 4})
            ->Args({4 << 20, 0, 4})
            ->Args({1 << 30, 0, 4})
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The large inputs are made during this call, on demand. The corpora, packet sets and cases
    // that the benchmarks point to are static, so they outlive it.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
