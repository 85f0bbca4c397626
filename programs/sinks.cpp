// Standard output as a sink.
#include "sinks.h"

#include "io_thread.h"
#include "messages.h"
#include "platform.h"

namespace tavrinel::tool {

namespace {

// Written behind unless it is a character device (/dev/null, a terminal),
// where a write takes no time worth overlapping: a file, and a pipe too, so
// that the coding goes on while the reader at its other end catches up
// (docs/performance.md, "The tool").
class stdout_sink : public sink {
  public:
    stdout_sink() : behind_(!is_character_device(1)) {}
    ~stdout_sink() override {
        try {
            writes_.finish();
        } catch (const failure &) {
            // Reported where the output is committed; here it is being abandoned.
        }
    }
    void write(const uint8_t *data, std::size_t n) override {
        writes_.finish();
        write_all(1, data, n, "(stdout)");
        total_ += n;
    }
    void put(io_buffer &buffer, std::size_t n) override {
        if (!behind_) return write(buffer.data(), n);
        writes_.put(1, "(stdout)", buffer, n);
        total_ += n;
    }
    void commit() override { writes_.finish(); }

  private:
    bool behind_ = true;
    write_behind writes_;
};

} // namespace

std::unique_ptr<sink> open_stdout_sink(const source &from) {
    if (is_same_regular_file(1, from.status()))
        throw failure{"(stdout): is the input file " + from.name()};
    return std::make_unique<stdout_sink>();
}

} // namespace tavrinel::tool
