// Moving work between the GTK loop's thread and tasks of their own.
#pragma once

#include <functional>

namespace vorn {

// Runs fn once on the thread of GLib's default main loop, in the order of the
// calls; callable from any thread.
void runOnMainLoop(std::function<void()> fn);

// Starts fn on a detached task of its own. False when no thread could be made.
bool runDetached(std::function<void()> fn);

}  // namespace vorn
