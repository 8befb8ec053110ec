// A real HTTP server on 127.0.0.1 for tests, on cpp-httplib, listening on a
// free port in a thread of its own until the object is destroyed.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vorn::test {

class LoopbackServer {
 public:
  LoopbackServer() { port_ = srv.bind_to_any_port("127.0.0.1"); }
  ~LoopbackServer() { stop(); }

  // Starts serving; register the handlers on `srv` first.
  void start() {
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    srv.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  httplib::Server srv;

 private:
  int port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // bound but never listening: connections are refused
  return ntohs(a.sin_port);
}

}  // namespace vorn::test
