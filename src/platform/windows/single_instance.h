// One launcher per user session: the first start holds a named mutex; a later
// start hands its arguments and working directory to the first one and ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vorn {

class SingleInstance {
 public:
  // Called on the lock's own thread, once per later start.
  using HandOver = std::function<void(std::vector<std::string> args, std::string workDir)>;

  struct Acquired {
    std::unique_ptr<SingleInstance> lock;  // set in the first instance
    bool handedOver = false;               // a later start: the first one has the call
  };

  // args: the arguments without the program name. An error when neither the
  // lock nor the hand-over works: a running launcher that does not take the
  // hand-over within handOverWait (hung, or still starting) is given up on, so
  // that the later start can run by itself instead of waiting for it.
  static Result<Acquired> acquire(const std::string& id, const std::vector<std::string>& args,
                                  const std::string& workDir, HandOver onHandOver,
                                  std::chrono::milliseconds handOverWait = kHandOverWait);
  static constexpr std::chrono::milliseconds kHandOverWait{10000};

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The hand-over message's payload: the working directory, then each argument,
  // each ended by a zero byte (UTF-8). Exposed for tests.
  static std::string encode(const std::vector<std::string>& args, const std::string& workDir);
  static bool decode(const std::string& payload, std::vector<std::string>& args,
                     std::string& workDir);

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vorn
