// The file lock that keeps one launcher per user when the session bus cannot.
#include "platform/linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/base/directories.h"

namespace vorn {

namespace {
bool absolute(const char* p) { return p != nullptr && p[0] == '/'; }
}  // namespace

std::string instanceLockDir(const char* xdgRuntimeDir, const char* xdgCacheHome, const char* home) {
  if (absolute(xdgRuntimeDir)) return xdgRuntimeDir;
  if (absolute(xdgCacheHome)) return xdgCacheHome;
  if (absolute(home)) return std::string(home) + "/.cache";
  return "";
}

InstanceLock::InstanceLock(const std::string& dir, const std::string& name) {
  if (dir.empty()) {
    error_ = Error("instance lock: no runtime or cache folder");
    return;
  }
  path_ = dir + "/" + name + ".lock";
  if (Error e = mkdirAll(dir)) {
    error_ = e;
    return;
  }
  // Close-on-exec: a started game must not keep the launcher's lock alive.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = pathError("open", path_, errno);
    return;
  }
  fd_.emplace(fd);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    fd_.reset();
    if (err == EWOULDBLOCK) {
      state_ = State::busy;
    } else {
      error_ = pathError("lock", path_, err);
    }
    return;
  }
  state_ = State::held;
}

}  // namespace vorn
