// One launcher per user when the session bus cannot provide the single-instance
// lock (no D-Bus session, a broken bus): an advisory lock on a file in the
// user's runtime folder, held for the life of the process.
#pragma once

#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/base/unique_fd.h"

namespace vorn {

// The folder for the lock file: $XDG_RUNTIME_DIR; when that is unset or not an
// absolute path, the user's cache folder as GLib falls back to it
// ($XDG_CACHE_HOME, else $HOME/.cache, each only when absolute); empty when
// there is none. Arguments may be null.
std::string instanceLockDir(const char* xdgRuntimeDir, const char* xdgCacheHome, const char* home);

class InstanceLock {
 public:
  enum class State {
    held,    // this process holds the lock
    busy,    // another process holds it
    failed,  // no lock could be taken (see error()); the caller runs without one
  };

  // Takes "<dir>/<name>.lock" without waiting; creates dir when it is missing.
  InstanceLock(const std::string& dir, const std::string& name);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  const Error& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<UniqueFd> fd_;  // the lock lives as long as this descriptor
  State state_ = State::failed;
  Error error_;
};

}  // namespace vorn
