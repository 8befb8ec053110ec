// A shell that records what the launcher asks of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app/shell.h"

namespace vorn::testing {

// Window calls and page events go into two separate lists under one mutex, and each addition wakes
// waitFor, so the launcher may call from its own threads while a test waits.
class FakeShell : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void show() override { record("show"); }
  void unminimise() override { record("unminimise"); }
  void minimise() override { record("minimise"); }
  void hide() override { record("hide"); }
  void quit() override { record("quit"); }
  void sendEvent(const std::string& name, const std::string& payloadJson) override {
    std::lock_guard lk(m);
    events.push_back({name, payloadJson});
    cv.notify_all();
  }
  // The URL is recorded even when openError is set to make the call fail.
  Error openURL(const std::string& url) override {
    record("open " + url);
    return openError;
  }

  std::vector<std::string> calls() {
    std::lock_guard lk(m);
    return calls_;
  }
  std::vector<Event> eventsNamed(const std::string& name) {
    std::lock_guard lk(m);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until pred() holds for the recorded state, or the timeout passes.
  template <class Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lk(m);
    // pred runs with m held and must use the lists passed to it; calling calls() or eventsNamed()
    // inside would lock m twice. A false result means pred still failed at the timeout.
    return cv.wait_for(lk, timeout, [&] { return pred(calls_, events); });
  }

  Error openError;

 private:
  // Takes m itself, so a caller must not hold it.
  void record(std::string what) {
    std::lock_guard lk(m);
    calls_.push_back(std::move(what));
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> calls_;
  std::vector<Event> events;
};

}  // namespace vorn::testing
