// Starting a file's write-back while it is still being written.
#pragma once

#include <cstdint>

#include "core/base/os.h"

namespace vorn {

// Asks the disk to start on a file's content a step at a time as it is
// written, so that the sync that must come before the file replaces anything
// waits for the last step only, instead of the whole file at once.
class WritebackPacer {
 public:
  static constexpr uint64_t kStep = uint64_t{8} << 20;

  // The file has grown to `written` bytes.
  void wrote(int fd, uint64_t written) {
    if (written - started_ >= kStep) finish(fd, written);
  }
  // The file is complete at `written` bytes: the rest, however small.
  void finish(int fd, uint64_t written) {
    if (written > started_) startWriteback(fd, started_, written - started_);
    started_ = written;
  }

 private:
  uint64_t started_ = 0;
};

}  // namespace vorn
