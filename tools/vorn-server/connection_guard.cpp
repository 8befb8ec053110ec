// The connection guard: per-address limits, request deadlines and the minimum
// response rate, enforced by a watcher thread.
#include "vorn-server/connection_guard.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace vorn::server {
namespace {

// Bytes of the connection the client has acknowledged so far; where the
// system cannot tell, those handed to the engine.
uint64_t takenBytes(const ConnectionGuard::Conn* c) {
  // Zeroed first, as the kernel fills only as much of the structure as it knows.
  tcp_info info{};
  socklen_t len = sizeof info;
  // An older kernel may return a shorter structure, so the field counts only when len reaches its
  // end.
  if (c->fd >= 0 && ::getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
      len >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return info.tcpi_bytes_acked;
  return c->sent.load();
}

}  // namespace

// Gives the text under which connections are counted and proxies are looked up. A null pointer,
// another address family or a failed conversion gives an empty string.
std::string numericAddress(const struct sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!sa) return "";
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return "";
    return buf;
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    // An IPv4 client on an IPv6 socket has its address in the last four bytes, from byte 12 on.
    // Written as plain IPv4, it shares one count and matches a proxy listed in that form.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      if (!inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf)) return "";
      return buf;
    }
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return "";
    return buf;
  }
  return "";
}

ConnectionGuard::ConnectionGuard(Limits limits, std::vector<std::string> trustedProxies)
    : limits_(limits), proxies_(trustedProxies.begin(), trustedProxies.end()) {
  // Started in the body, when all members are constructed, since loop() uses them at once.
  thread_ = std::thread([this] { loop(); });
}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

bool ConnectionGuard::isTrustedProxy(const std::string& address) const {
  return proxies_.count(address) > 0;
}

ConnectionGuard::Admission ConnectionGuard::check(const std::string& address) const {
  bool proxy = isTrustedProxy(address);
  std::lock_guard<std::mutex> lock(mu_);
  // The total also binds proxies; only the limit per address passes them over. Zero or less turns
  // either limit off. With perClient 4, an address with 3 open connections gets in and one with 4
  // does not.
  if (limits_.total > 0 && conns_.size() >= size_t(limits_.total)) return Admission::total;
  if (limits_.perClient <= 0 || proxy) return Admission::ok;
  auto it = perAddress_.find(address);
  if (it == perAddress_.end() || it->second < limits_.perClient) return Admission::ok;
  return Admission::perClient;
}

ConnectionGuard::Conn* ConnectionGuard::opened(int fd, const std::string& address) {
  auto* c = new Conn();
  c->fd = fd;
  c->address = address;
  // Kept with the connection so that closed() takes back exactly what was counted here. The
  // returned object belongs to the guard until closed() deletes it.
  c->proxy = isTrustedProxy(address);
  c->since = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  conns_.insert(c);
  if (!c->proxy) perAddress_[address]++;
  return c;
}

void ConnectionGuard::closed(Conn* c) {
  if (!c) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Removed under the lock before the delete, so the watcher cannot meet a freed connection.
    conns_.erase(c);
    if (!c->proxy) {
      auto it = perAddress_.find(c->address);
      if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    }
  }
  delete c;
}

void ConnectionGuard::enter(Conn* c, Conn::Phase p) {
  if (!c) return;
  std::lock_guard<std::mutex> lock(mu_);
  c->phase = p;
  c->since = Clock::now();
  c->windowStart = c->since;
  // The acknowledged count runs over the whole connection, so the present value becomes the
  // baseline and earlier responses do not count towards this one.
  c->windowBytes = c->taken = takenBytes(c);
  c->tookAt = c->since;
}

void ConnectionGuard::reading(Conn* c) { enter(c, Conn::Phase::reading); }
void ConnectionGuard::preparing(Conn* c) { enter(c, Conn::Phase::preparing); }
void ConnectionGuard::sending(Conn* c) { enter(c, Conn::Phase::sending); }

size_t ConnectionGuard::busy() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const Conn* c : conns_)
    if (c->phase != Conn::Phase::reading) n++;
  return n;
}

void ConnectionGuard::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // Waiting releases mu_; each pass holds it. A limit can thus be noticed about a quarter of a
    // second late, and an early wake-up does no harm because every test goes by the clock.
    cv_.wait_for(lock, std::chrono::milliseconds(250));
    if (stop_) break;
    auto now = Clock::now();
    for (Conn* c : conns_) {
      bool over = false;
      if (c->phase == Conn::Phase::reading) {
        // Measured from the start of the phase, so a request that trickles in gains no time. The
        // preparing phase has no limit.
        over = now - c->since > limits_.request;
      } else if (c->phase == Conn::Phase::sending) {
        uint64_t taken = takenBytes(c);
        if (taken != c->taken) {
          c->taken = taken;
          c->tookAt = now;
        }
        over = limits_.stall.count() > 0 && now - c->tookAt > limits_.stall;
        if (limits_.minRate > 0 && now - c->windowStart >= limits_.rateWindow) {
          double secs = std::chrono::duration<double>(now - c->windowStart).count();
          // With a minRate of 1000 and 10.2 seconds gone, fewer than 10200 bytes is too slow. A
          // new window then starts, so a fast beginning cannot make up for a slow rest.
          over = over || double(taken - c->windowBytes) < double(limits_.minRate) * secs;
          c->windowStart = now;
          c->windowBytes = taken;
        }
      }
      if (over) {
        // The socket stays open until closed() has run, which takes this
        // lock, so the descriptor cannot belong to another connection here.
        ::shutdown(c->fd, SHUT_RDWR);
        cut_++;
        c->phase = Conn::Phase::preparing;  // once is enough
      }
    }
  }
}

}  // namespace vorn::server
