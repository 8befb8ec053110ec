#include "core/base/serial_worker.h"

#include <exception>
#include <utility>

#include "core/base/task.h"

namespace vorn {

SerialWorker::SerialWorker(size_t maxWaiting) : maxWaiting_(maxWaiting > 0 ? maxWaiting : 1) {}

SerialWorker::~SerialWorker() { stop(); }

Error SerialWorker::runHere(Job& job) {
  // Nothing a job throws may end the thread, or the process with it.
  try {
    return job();
  } catch (const std::exception& e) {
    return Error(std::string("background work failed: ") + e.what());
  } catch (...) {
    return Error("background work failed");
  }
}

Error SerialWorker::post(Job job) {
  std::unique_lock lk(m_);
  if (failed_) return failed_;
  if (inline_) {
    lk.unlock();
    Error e = runHere(job);
    lk.lock();
    if (e && !failed_) failed_ = e;
    return e;
  }
  if (!thread_.joinable()) {
    stopping_ = false;
    auto started = startThread([this] { run(); });
    if (!started) {
      inline_ = true;
      lk.unlock();
      return post(std::move(job));
    }
    thread_ = std::move(*started);
  }
  cv_.wait(lk, [&] { return waiting_.size() < maxWaiting_ || failed_; });
  if (failed_) return failed_;
  waiting_.push_back(std::move(job));
  cv_.notify_all();
  return {};
}

Error SerialWorker::failure() {
  std::lock_guard lk(m_);
  return failed_;
}

Error SerialWorker::drain() {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return (waiting_.empty() && !busy_) || failed_; });
  // A failure stops the queue: what waits behind it will not run.
  cv_.wait(lk, [&] { return !busy_; });
  return failed_;
}

void SerialWorker::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lk(m_);
    stopping_ = true;
    dropped.swap(waiting_);
    cv_.notify_all();
  }
  dropped.clear();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lk(m_);
  stopping_ = false;
  inline_ = false;
  failed_ = {};
}

void SerialWorker::run() {
  std::unique_lock lk(m_);
  for (;;) {
    cv_.wait(lk, [&] { return stopping_ || (!waiting_.empty() && !failed_); });
    if (stopping_) return;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    lk.unlock();
    Error e = runHere(job);
    job = nullptr;  // what the job held goes before anyone is told it ran
    lk.lock();
    busy_ = false;
    if (e && !failed_) {
      failed_ = std::move(e);
      // Nothing behind a failure runs; what it holds goes now.
      std::deque<Job> dropped;
      dropped.swap(waiting_);
      lk.unlock();
      dropped.clear();
      lk.lock();
    }
    cv_.notify_all();
  }
}

}  // namespace vorn
