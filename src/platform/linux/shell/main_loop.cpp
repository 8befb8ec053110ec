// Posting work to the GTK loop's thread, and starting tasks off it.
#include "platform/linux/shell/main_loop.h"

#include <glib.h>

#include <utility>

#include "core/base/log.h"
#include "core/base/task.h"

namespace vorn {

void runOnMainLoop(std::function<void()> fn) {
  using Task = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Task*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(fn)), [](gpointer p) { delete static_cast<Task*>(p); });
}

bool runTask(std::function<void()> fn) {
  // Page calls, the start-up call and hand-overs: each ends on its own, so
  // the group only reaps them as new ones start, and joins the rest at exit.
  static TaskGroup tasks;
  if (Error e = tasks.start(std::move(fn))) {
    logLine("shell: " + e.text());
    return false;
  }
  return true;
}

}  // namespace vorn
