// Work handed to one thread of its own, done in the order given while the
// caller goes on: the caller produces, the worker consumes, and a slow step
// on either side no longer stalls the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/base/error.h"

namespace vorn {

class SerialWorker {
 public:
  using Job = std::function<Error()>;

  // At most maxWaiting jobs wait at once; post() waits for room beyond that.
  explicit SerialWorker(size_t maxWaiting);
  // stop().
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues job behind the others. Once a job has failed no more run: its
  // error comes back here and the job is dropped. When the system refuses the
  // thread, jobs run at once on the caller's thread instead.
  Error post(Job job);
  // The first failure so far, without waiting.
  Error failure();
  // Waits until every queued job has run; the first failure, if any.
  Error drain();
  // Drops the jobs not started (releasing what they hold), lets the running
  // one finish and joins the thread. The worker takes new jobs afterwards,
  // on a new thread.
  void stop();

 private:
  void run();
  Error runHere(Job& job);

  const size_t maxWaiting_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job> waiting_;
  bool busy_ = false;      // a job is running
  bool stopping_ = false;  // the thread is to end
  bool inline_ = false;    // no thread: jobs run on the caller's
  Error failed_;
  std::thread thread_;
};

}  // namespace vorn
