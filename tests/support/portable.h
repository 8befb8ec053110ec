// What the core suites need from the system, the same way on POSIX and
// Windows: fresh temporary folders, environment changes, the process id.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include "core/base/os.h"

namespace vorn::test {

// A path as UTF-8 text (the narrow string of a path is the ANSI code page on Windows).
inline std::string utf8Path(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// A new, empty folder under the system's temporary folder, named prefix-XXXXXX.
inline std::string makeTempDir(const std::string& prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = ".";
  std::random_device rd;
  for (int i = 0; i < 100; i++) {
    std::string name = prefix + "-" + std::to_string(rd() % 1000000000u);
    std::filesystem::path dir = base / name;
    if (std::filesystem::create_directory(dir, ec)) return utf8Path(dir);
  }
  return "";
}

inline void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetEnv(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");  // an empty value removes the variable
#else
  ::unsetenv(name.c_str());
#endif
}

// Points the per-user configuration folder of the settings file at dir.
inline void setConfigHome(const std::string& dir) {
#ifdef _WIN32
  setEnv("AppData", dir);
#else
  setEnv("XDG_CONFIG_HOME", dir);
#endif
}

// Leaves the settings file without a folder at all.
inline void unsetConfigHome() {
#ifdef _WIN32
  unsetEnv("AppData");
#else
  unsetEnv("XDG_CONFIG_HOME");
  unsetEnv("HOME");
#endif
}

// Leaves the settings file without a folder for as long as it lives, then
// puts back the variables as they were.
class WithoutConfigHome {
 public:
  WithoutConfigHome() {
#ifdef _WIN32
    for (const char* name : {"AppData"})
#else
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"})
#endif
      saved_.emplace_back(name, environmentValue(name));
    unsetConfigHome();
  }
  ~WithoutConfigHome() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setEnv(name, *value);
      else
        unsetEnv(name);
    }
  }
  WithoutConfigHome(const WithoutConfigHome&) = delete;
  WithoutConfigHome& operator=(const WithoutConfigHome&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Whether file permissions stop this process: root passes them on POSIX;
// Windows honours a read-only file for everyone.
inline bool runsAsRoot() {
#ifdef _WIN32
  return false;
#else
  return ::geteuid() == 0;
#endif
}

inline long processId() { return static_cast<long>(::getpid()); }

}  // namespace vorn::test
