// The public frame_scanner: the library's walk over frame headers
// (detail::header_walk), held in the object's own storage, its steps told
// in the public form.
#include <new>
#include <type_traits>

#include "frame_walk.h"
#include "tavrinel.hpp"

namespace tavrinel {

namespace {

using walk_item = detail::frame_walk::item;

// The walk's items are the public ones, in the same order.
static_assert(static_cast<int>(walk_item::more) == static_cast<int>(frame_scanner::item::more) &&
              static_cast<int>(walk_item::frame) == static_cast<int>(frame_scanner::item::frame) &&
              static_cast<int>(walk_item::skippable) ==
                  static_cast<int>(frame_scanner::item::skippable) &&
              static_cast<int>(walk_item::block) == static_cast<int>(frame_scanner::item::block) &&
              static_cast<int>(walk_item::end_mark) ==
                  static_cast<int>(frame_scanner::item::end_mark) &&
              static_cast<int>(walk_item::failed) == static_cast<int>(frame_scanner::item::failed));

// The storage is copied and dropped as bytes.
static_assert(std::is_trivially_copyable_v<detail::header_walk> &&
              std::is_trivially_destructible_v<detail::header_walk>);

frame_scanner::step public_step(const detail::frame_walk::step &s) noexcept {
    frame_scanner::step p;
    p.what = static_cast<frame_scanner::item>(s.what);
    p.status = s.status;
    if (s.what == walk_item::more) return p; // s.size: bytes awaited, not a header's
    p.header_size = s.size;
    p.data_size = s.what == walk_item::block ? s.block.stored_size : s.skip;
    p.options = s.options;
    if (s.what == walk_item::block || s.what == walk_item::end_mark) p.block = s.block;
    return p;
}

} // namespace

frame_scanner::frame_scanner() noexcept {
    reset();
}

detail::header_walk &frame_scanner::walk() noexcept {
    static_assert(sizeof(detail::header_walk) <= sizeof state_ &&
                  alignof(detail::header_walk) <= 8);
    return *std::launder(reinterpret_cast<detail::header_walk *>(state_));
}

const detail::header_walk &frame_scanner::walk() const noexcept {
    return *std::launder(reinterpret_cast<const detail::header_walk *>(state_));
}

void frame_scanner::reset() noexcept {
    new (state_) detail::header_walk;
    failed_ = {};
}

frame_scanner::step frame_scanner::next(in_buffer &in) noexcept {
    if (failed_.what == item::failed) return failed_;
    const step s = public_step(walk().next(in));
    if (s.what == item::failed) failed_ = s;
    return s;
}

error frame_scanner::end() const noexcept {
    return failed_.what == item::failed ? failed_.status : walk().end();
}

stream_position frame_scanner::position() const noexcept {
    return walk().position();
}

} // namespace tavrinel
