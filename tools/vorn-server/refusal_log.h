// Connections refused at accept, counted and logged: a proxy that is not
// named trusted reaches the per-client limit long before players do, and a
// refusal nobody sees looks like a dead replica from the other side.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vorn::server {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Log = std::function<void(const std::string&)>;
  enum class Reason { perClient, total };

  // perClient: the limit, for the log line.
  RefusalLog(Log log, int perClient, Clock::duration every = std::chrono::minutes(1));

  // Counts one refused connection; logs at most once per address per period
  // (the line says how many were refused since the last one).
  void refused(const std::string& address, Reason why, Clock::time_point now = Clock::now());

  uint64_t perClient() const;
  uint64_t total() const;

 private:
  struct Seen {
    Clock::time_point logged{};
    uint64_t since = 0;  // refused since the last line
    bool everLogged = false;
  };
  Log log_;
  int limit_;
  Clock::duration every_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Seen> seen_;
  uint64_t perClient_ = 0, total_ = 0;
};

}  // namespace vorn::server
