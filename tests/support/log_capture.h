// Collects the launcher's log lines for the length of a test, then gives the
// sink back.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/base/log.h"

namespace vorn::test {

class LogCapture {
 public:
  LogCapture() {
    previous_ = setLogSink([this](const std::string& line) {
      std::lock_guard lk(m_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { setLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() {
    std::lock_guard lk(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

}  // namespace vorn::test
