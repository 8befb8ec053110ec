// Log lines on standard error, or to a replacement sink.
#include "core/base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace vorn {

namespace {

// Formats each event as one line and passes it to a process-wide sink, or stamps it with local
// time and prints it to standard error when no sink is set.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void logLine(const std::string& line) {
  std::string text = line;
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  LogSink sink;
  {
    // The sink is copied so that it runs outside the lock and may itself log or swap sinks without
    // deadlock. A replaced sink can therefore still receive a line already under way.
    std::lock_guard lk(sinkMutex());
    sink = currentSink();
  }
  if (sink) {
    sink(text);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lk(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace vorn
