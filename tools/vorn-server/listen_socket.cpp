// Making the listening socket with its address options and backlog.
#include "vorn-server/listen_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vorn::server {

// Resolves host and tries its addresses in order until one both binds and listens; that socket
// goes to the caller, who must close it. A failed address is closed and its error kept, so if none
// works the last such error is returned. The port is read back from the socket, since asking for 0
// lets the system choose.
Result<Listener> openListener(const std::string& host, int port, int backlog) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  struct addrinfo* found = nullptr;
  std::string portText = std::to_string(port);
  if (int g = getaddrinfo(host.c_str(), portText.c_str(), &hints, &found); g != 0)
    return Error("listen " + host + ": " + gai_strerror(g));
  Error bindErr;
  Listener l;
  for (auto* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    // Lets a restarted server bind while connections of the previous run linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
      bindErr = Error("listen " + host + ":" + portText + ": " + errnoText(errno) +
                      " (in use, or not an address of this machine)");
      ::close(fd);
      continue;
    }
    l.fd = fd;
    break;
  }
  freeaddrinfo(found);
  // bindErr is still empty when there was no address for which a socket could be made.
  if (l.fd < 0) return bindErr ? bindErr : Error("listen " + host + ": cannot bind");
  struct sockaddr_storage ss {};
  socklen_t len = sizeof ss;
  getsockname(l.fd, reinterpret_cast<sockaddr*>(&ss), &len);
  l.port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return l;
}

}  // namespace vorn::server
