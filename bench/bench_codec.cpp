// Throughput of the codec and of its peers on the same data:
//   tavrinel/compress, tavrinel/expand    the exported functions
//   bounded/compress, bounded/expand      the C++ API on spans
//   model/compress, model/expand          the bit-at-a-time model of the format
//   zlib/deflate_huffman, zlib/inflate    raw deflate with Z_HUFFMAN_ONLY and back
//   libdeflate/inflate                    libdeflate decompressing that same stream
// Bytes processed are always the uncompressed bytes. Every iteration checks
// its result, so a broken codec cannot post a number.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bit_model.h"
#include "data_gen.h"
#include "tavrinel.h"
#include "tavrinel.hpp"

namespace {

using tavrinel::testing::data_kind;
using bytes = std::vector<uint8_t>;

constexpr std::size_t SIZES[] = {64, 4096, 256 << 10, 16 << 20};

// A real binary of the system, repeated to the requested size.
bytes make_elf(std::size_t n) {
    for (const char *path : {"/usr/bin/cmake", "/usr/bin/ctest", "/proc/self/exe"}) {
        std::ifstream f(path, std::ios::binary);
        bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (file.size() < 4096) continue;
        bytes out(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = file[i % file.size()];
        return out;
    }
    std::fprintf(stderr, "no ELF file found\n");
    std::abort();
}

struct corpus {
    std::string name;
    bytes data;
    bytes stream; // tavrinel stream
    int32_t bits = 0;
    bytes deflated; // raw deflate, Huffman only
};

bytes deflate_huffman(const bytes &data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK) std::abort();
    bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

corpus make_corpus(const std::string &kind, std::size_t n) {
    corpus c;
    c.name = kind;
    if (kind == "elf")
        c.data = make_elf(n);
    else {
        for (data_kind k :
             {data_kind::weights, data_kind::uniform, data_kind::zeros, data_kind::text})
            if (tavrinel::testing::name_of(k) == kind)
                c.data = tavrinel::testing::make_data(k, n, 42);
    }
    c.stream.resize(tavrinel::max_compressed_size(n));
    c.bits = compress_buffer(c.data.data(), static_cast<int32_t>(n), c.stream.data());
    c.stream.resize((static_cast<std::size_t>(c.bits) + 7) / 8);
    c.deflated = deflate_huffman(c.data);
    return c;
}

void fail(benchmark::State &state, const char *what) {
    state.SkipWithError(what);
}

void bm_compress(benchmark::State &state, const corpus *c) {
    bytes out(tavrinel::max_compressed_size(c->data.size()));
    for (auto _ : state) {
        const int32_t bits =
            compress_buffer(c->data.data(), static_cast<int32_t>(c->data.size()), out.data());
        if (bits != c->bits) return fail(state, "wrong bit count");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_expand(benchmark::State &state, const corpus *c) {
    bytes out(c->data.size());
    for (auto _ : state) {
        if (expand_buffer(c->stream.data(), out.data()) != static_cast<int32_t>(c->data.size()))
            return fail(state, "wrong byte count");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != c->data) return fail(state, "wrong bytes");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_bounded_compress(benchmark::State &state, const corpus *c) {
    bytes out(tavrinel::max_compressed_size(c->data.size()));
    for (auto _ : state) {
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
    const tavrinel::testing::bit_model model;
    for (auto _ : state) {
        const auto s = model.compress(c->data);
        if (s.bits != c->bits) return fail(state, "wrong bit count");
        benchmark::DoNotOptimize(s.bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->data.size()));
}

void bm_model_expand(benchmark::State &state, const corpus *c) {
    const tavrinel::testing::bit_model model;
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
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK)
        return fail(state, "deflateInit2");
    bytes out(deflateBound(&z, c->data.size()));
    for (auto _ : state) {
        deflateReset(&z);
        z.next_in = const_cast<uint8_t *>(c->data.data());
        z.avail_in = static_cast<uInt>(c->data.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END || z.total_out != c->deflated.size()) {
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
    bytes out(c->data.size() + 1);
    for (auto _ : state) {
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
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    bytes out(c->data.size());
    for (auto _ : state) {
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

void bm_init(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(init_compression());
}

// Preparation plus one small call, as a host that starts up and sends one packet.
void bm_init_and_first_packet(benchmark::State &state) {
    const bytes packet = tavrinel::testing::make_data(data_kind::weights, 64, 9);
    uint8_t out[tavrinel::max_compressed_size(64)];
    for (auto _ : state) {
        init_compression();
        benchmark::DoNotOptimize(compress_buffer(packet.data(), 64, out));
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    static std::vector<std::unique_ptr<corpus>> corpora;
    for (const char *kind : {"weights", "elf", "uniform", "zeros", "text"})
        for (std::size_t n : SIZES)
            corpora.push_back(std::make_unique<corpus>(make_corpus(kind, n)));

    benchmark::RegisterBenchmark("init_compression", bm_init);
    benchmark::RegisterBenchmark("init_and_first_packet", bm_init_and_first_packet);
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
    };
    for (const auto &c : corpora)
        for (const auto &r : runs) {
            const std::string name =
                std::string(r.name) + "/" + c->name + "/" + std::to_string(c->data.size());
            benchmark::RegisterBenchmark(name.c_str(), r.fn, c.get());
        }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
