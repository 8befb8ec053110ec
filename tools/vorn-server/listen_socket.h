// The listening socket, made before the HTTP engine starts so that the port
// is known early and a burst of connections finds a deep backlog.
#pragma once

#include <string>

#include "core/base/error.h"

namespace vorn::server {

struct Listener {
  int fd = -1;
  int port = 0;  // the one bound, also when 0 was asked for
};

// Binds the first address of host that accepts, with SO_REUSEADDR.
Result<Listener> openListener(const std::string& host, int port, int backlog);

}  // namespace vorn::server
