/*
 * Prints a table with one row of summed frames per file, and a closing total. The calls of
 * print_list share one list_state, which records that the header is out and gathers the sums.
 * print_list_total reads those sums, so it comes after the last file.
 */
#include "listing.h"

#include <cstdio>

#include "sizes.h"

namespace tavrinel::tool {

namespace {

void print_row(const list_row &r, const std::string &name) {
    // The ratio is plain over packed: 3000 bytes packed into 1000 show 3.000. With nothing packed
    // it is 0.000, which avoids dividing by zero.
    std::printf("%6llu  %5llu  %6llu  %12s  %12s  %6.3f  XXH64  %s\n",
                static_cast<unsigned long long>(r.frames),
                static_cast<unsigned long long>(r.skippable),
                static_cast<unsigned long long>(r.blocks),
                size_text(r.packed, size_rounding::hundredths).c_str(),
                size_text(r.plain, size_rounding::hundredths).c_str(),
                r.packed > 0 ? static_cast<double>(r.plain) / static_cast<double>(r.packed) : 0.0,
                name.c_str());
}

} // namespace

void print_list(const std::string &name, const file_summary &s, bool verbose, list_state &st) {
    if (!st.header) {
        std::printf("Frames  Skips  Blocks    Compressed  Uncompressed   Ratio  Check  Filename\n");
        st.header = true;
    }
    list_row r;
    r.frames = s.frames.size();
    r.skippable = s.skippable;
    // These bytes add nothing to plain, so they lower the ratio: 100 of them beside a 900-byte
    // frame that decodes to 2000 give 2.000.
    r.packed = s.skippable_bytes; // the file's bytes, skippable frames too
    for (const frame_summary &f : s.frames) {
        r.blocks += f.blocks;
        r.packed += f.compressed;
        r.plain += f.decoded;
    }
    print_row(r, name);
    st.total.frames += r.frames;
    st.total.skippable += r.skippable;
    st.total.blocks += r.blocks;
    st.total.packed += r.packed;
    st.total.plain += r.plain;
    ++st.files;
    // The totals are complete by here, so verbose adds lines without changing them.
    if (!verbose) return;
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        const frame_summary &f = s.frames[i];
        std::printf(
            "  frame %zu: %s blocks%s, %llu blocks (%llu coded, %llu stored), %llu -> %llu "
            "bytes, content XXH64 %016llx\n",
            i + 1, size_text(f.options.block_size(), size_rounding::hundredths).c_str(),
            f.options.block_checksums ? " with checksums" : "",
            static_cast<unsigned long long>(f.blocks), static_cast<unsigned long long>(f.coded),
            static_cast<unsigned long long>(f.stored), static_cast<unsigned long long>(f.decoded),
            static_cast<unsigned long long>(f.compressed),
            static_cast<unsigned long long>(f.checksum));
    }
}

void print_list_total(const list_state &st) {
    // A single file's row already shows the same sums.
    if (st.files < 2) return;
    std::printf("%s\n", std::string(78, '-').c_str());
    // The ratio is taken from the summed bytes, not averaged over files: 1000 from 100 and 1000
    // from 400 give 4.000.
    print_row(st.total, std::to_string(st.files) + " files");
}

} // namespace tavrinel::tool
