// Posting work to the GTK loop's thread, and starting tasks off it.
#include "platform/linux/shell/main_loop.h"

#include <glib.h>

#include <system_error>
#include <thread>
#include <utility>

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

bool runDetached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace vorn
