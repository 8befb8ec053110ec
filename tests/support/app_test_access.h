// Tests reach App's guarded fields through this friend, always under its lock.
#pragma once

#include <memory>
#include <mutex>

#include "core/app/app.h"

namespace vorn {

struct AppTestAccess {
  static void setShell(App& a, std::shared_ptr<Shell> s) { a.ctx = std::move(s); }
  // The getters return a copy and release the lock on return, so with other threads at work the
  // value may already be outdated; a test waiting for a change has to ask again.
  static bool running(App& a) {
    std::lock_guard l(a.mu);
    return a.running;
  }
  static bool ready(App& a) {
    std::lock_guard l(a.mu);
    return a.ready;
  }
  static void setReady(App& a, bool r) {
    std::lock_guard l(a.mu);
    a.ready = r;
  }
  // Changes the field in memory and calls nothing on the App, so no other effect of a settings
  // change follows.
  static void setCloseOnStart(App& a, bool on) {
    std::lock_guard l(a.mu);
    a.settings.CloseOnStart = on;
  }
  static int64_t launchCount(App& a) {
    std::lock_guard l(a.mu);
    return a.launchCount;
  }
  static int64_t gamesRunning(App& a) {
    std::lock_guard l(a.mu);
    return a.gamesRunning;
  }
  static bool hidden(App& a) {
    std::lock_guard l(a.mu);
    return a.hidden;
  }
  static void setHidden(App& a, bool h) {
    std::lock_guard l(a.mu);
    a.hidden = h;
  }
};

}  // namespace vorn
