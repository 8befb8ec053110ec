// Keeps clients from holding the server: a bounded number of connections per
// client address, a deadline for each request's head and body counted from
// its first byte (not per read), and for responses a minimum average rate and
// a longest pause. Both count the bytes the client has taken (acknowledged),
// not those handed to the socket, whose buffer can hold many seconds' worth.
// A connection over its limit is shut down; the HTTP engine then closes it.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorn::server {

class ConnectionGuard {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    int perClient = 16;  // 0: no limit
    int total = 0;       // connections in all, proxies included; 0: no limit
    Clock::duration request = std::chrono::seconds(30);
    uint64_t minRate = 2048;  // bytes/s averaged over rateWindow; 0: none
    Clock::duration rateWindow = std::chrono::seconds(20);
    Clock::duration stall = std::chrono::seconds(15);  // nothing taken for this long; 0: none
  };

  // One connection. Phases: reading a request (deadline runs), preparing an
  // answer (no deadline: the server's own work), sending (rate checked).
  struct Conn {
    int fd = -1;
    std::string address;  // numeric client address
    bool proxy = false;   // a trusted proxy: no per-address limit
    std::atomic<uint64_t> sent{0};
    // Guarded by the guard's mutex:
    enum class Phase { reading, preparing, sending } phase = Phase::reading;
    Clock::time_point since{};
    uint64_t windowBytes = 0;
    Clock::time_point windowStart{};
    uint64_t taken = 0;  // by the client when last looked at
    Clock::time_point tookAt{};
  };

  ConnectionGuard(Limits limits, std::vector<std::string> trustedProxies);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  bool isTrustedProxy(const std::string& address) const;
  // Before accepting: false when the address already holds its share or
  // the server holds its total.
  enum class Admission { ok, perClient, total };
  Admission check(const std::string& address) const;
  bool admit(const std::string& address) const { return check(address) == Admission::ok; }
  Conn* opened(int fd, const std::string& address);
  void closed(Conn* c);     // before the engine closes the socket
  void reading(Conn* c);    // a new request may start (connection idle)
  void preparing(Conn* c);  // the request has fully arrived
  void sending(Conn* c);    // the answer is being sent

  uint64_t cut() const { return cut_; }  // connections ended by a limit
  size_t busy() const;                   // connections preparing or sending an answer

 private:
  void loop();
  void enter(Conn* c, Conn::Phase p);

  Limits limits_;
  std::unordered_set<std::string> proxies_;
  mutable std::mutex mu_;
  std::unordered_set<Conn*> conns_;
  std::unordered_map<std::string, int> perAddress_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<uint64_t> cut_{0};
  std::thread thread_;
};

// "1.2.3.4" or "::1" of a socket address; "" when it is neither.
std::string numericAddress(const struct sockaddr* sa);

}  // namespace vorn::server
