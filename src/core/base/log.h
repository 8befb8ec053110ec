// The launcher's log: one line per event worth keeping that has no other place
// to go (the page shows only the update's status).
#pragma once

#include <functional>
#include <string>

namespace vorn {

using LogSink = std::function<void(const std::string& line)>;

// Writes "YYYY/MM/DD HH:MM:SS <text>" (local time, line ends turned into
// spaces) to standard error, or hands text to the sink that replaced it.
void logLine(const std::string& text);

// Sends later lines to sink instead; an empty sink restores standard error.
// Returns the sink it replaced.
LogSink setLogSink(LogSink sink);

}  // namespace vorn
