// The progress line on standard error.
#ifndef TAVRINEL_TOOL_PROGRESS_H
#define TAVRINEL_TOOL_PROGRESS_H

#include <cstdint>
#include <optional>
#include <string>

namespace tavrinel::tool {

// A one-line display on standard error of the input read (of its total
// where that is known, and the percent), the output written and the speed,
// redrawn a few times a second once a job has taken half a second; silent
// unless enabled. finish() erases it.
class progress {
  public:
    progress(bool enabled, std::string name, std::optional<uint64_t> total);
    ~progress();
    void update(uint64_t read, uint64_t written);
    void finish();

  private:
    bool enabled_;
    bool shown_ = false;
    std::string name_;
    std::optional<uint64_t> total_;
    double start_;
    double last_ = 0;
};

} // namespace tavrinel::tool

#endif
