// A real HTTP server on 127.0.0.1 for tests, on cpp-httplib, listening on a
// free port in a thread of its own until the object is destroyed.
#pragma once

#include <httplib.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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
#ifdef _WIN32
  // httplib has started Winsock for the process; the socket is a SOCKET there.
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int len;
#else
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  socklen_t len;
#endif
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
#ifdef _WIN32
  ::closesocket(fd);  // bound but never listening: connections are refused
#else
  ::close(fd);  // bound but never listening: connections are refused
#endif
  return ntohs(a.sin_port);
}

}  // namespace vorn::test
