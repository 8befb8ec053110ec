// Moving work between the GTK loop's thread and tasks of their own.
#pragma once

#include <functional>

namespace vorn {

// Runs fn once on the thread of GLib's default main loop, in the order of the
// calls; callable from any thread.
void runOnMainLoop(std::function<void()> fn);

// Starts fn on a task of its own, owned by the shell's task group, which
// joins what is left of its tasks when the program ends. False when the
// system refuses a new thread.
bool runTask(std::function<void()> fn);

}  // namespace vorn
