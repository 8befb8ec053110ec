// Counting and logging the connections refused at accept.
#include "vorn-server/refusal_log.h"

namespace vorn::server {
namespace {

// Addresses remembered at most; past this, those not logged within the
// period are forgotten, so a flood of addresses cannot grow the table.
constexpr size_t kMaxAddresses = 4096;

}  // namespace

RefusalLog::RefusalLog(Log log, int perClient, Clock::duration every)
    : log_(std::move(log)), limit_(perClient), every_(every) {}

void RefusalLog::refused(const std::string& address, Reason why, Clock::time_point now) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    (why == Reason::perClient ? perClient_ : total_)++;
    if (seen_.size() >= kMaxAddresses && !seen_.count(address)) {
      for (auto it = seen_.begin(); it != seen_.end();)
        it = now - it->second.logged >= every_ ? seen_.erase(it) : std::next(it);
      if (seen_.size() >= kMaxAddresses) return;  // counted, not logged
    }
    Seen& s = seen_[address];
    s.since++;
    if (s.everLogged && now - s.logged < every_) return;
    std::string count = std::to_string(s.since) + (s.since == 1 ? " connection" : " connections");
    s.since = 0;
    s.logged = now;
    s.everLogged = true;
    if (why == Reason::perClient)
      line = "refused " + count + " from " + address + ": it holds --per-client=" +
             std::to_string(limit_) +
             " already (a proxy or load balancer in front must be named in --trusted-proxy)";
    else
      line = "refused " + count + " from " + address + ": --max-connections reached";
    line += "; refused so far: " + std::to_string(perClient_) + " per-client, " +
            std::to_string(total_) + " total";
  }
  log_(line);
}

uint64_t RefusalLog::perClient() const {
  std::lock_guard<std::mutex> lock(mu_);
  return perClient_;
}

uint64_t RefusalLog::total() const {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

}  // namespace vorn::server
