// The progress line on standard error.
#ifndef TAVRINEL_TOOL_PROGRESS_H
#define TAVRINEL_TOOL_PROGRESS_H

#include <cstdint>
#include <string>

namespace tavrinel::tool {

// A one-line display on standard error of the bytes done, the ratio and the
// speed, redrawn a few times a second; silent unless enabled.
class progress {
  public:
    progress(bool enabled, std::string name);
    ~progress();
    void update(uint64_t read, uint64_t written);
    void finish();

  private:
    bool enabled_;
    bool shown_ = false;
    std::string name_;
    double start_;
    double last_ = 0;
};

} // namespace tavrinel::tool

#endif
