#include "core/config.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace vorn {

namespace {

// Lexical clean of an absolute path: duplicate separators, "." and ".."
// elements removed ("/.." stays "/").
std::string cleanAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::string currentDir() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

std::string executableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string homeDir() {
  std::string home = envText("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return "";
}

// The program's folder may hold the game when the user can write to it and it
// is not the folder packages install programs into: root can write /usr/bin,
// but a game does not belong there either.
bool exeDirUsable(const std::string& dir) {
  if (dir.empty() || dir == cleanAbsolute(VORN_INSTALL_BINDIR)) return false;
  return access(dir.c_str(), W_OK) == 0;
}

constexpr std::string_view kServerOption = "--server=";
constexpr std::string_view kDirOption = "--dir=";

}  // namespace

std::string defaultServerURL() { return VORN_DEFAULT_SERVER_URL; }

std::string absoluteCleanPath(const std::string& path, const std::string& cwd) {
  if (!path.empty() && path.front() == '/') return cleanAbsolute(path);
  if (cwd.empty() || cwd.front() != '/') return "";
  return cleanAbsolute(cwd + "/" + path);
}

std::string defaultGameDir(const std::string& exeDir, bool exeDirUsable,
                           const std::string& xdgDataHome, const std::string& home) {
  if (exeDirUsable) return exeDir;
  if (!xdgDataHome.empty() && xdgDataHome.front() == '/')
    return cleanAbsolute(xdgDataHome + "/VornOstrel");
  if (!home.empty() && home.front() == '/') return cleanAbsolute(home + "/.local/share/VornOstrel");
  return exeDir;
}

InfoRequest infoRequest(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") return InfoRequest::Version;
    if (args[i] == "--help") return InfoRequest::Help;
  }
  return InfoRequest::None;
}

std::string launcherHelp() {
  return "Usage: vorn-launcher [--server=URL] [--dir=DIR]\n"
         "\n"
         "Brings the Vorn Ostrel game folder up to date from the update server and\n"
         "starts the game.\n"
         "\n"
         "  --server=URL  update server base URL (default " +
         defaultServerURL() +
         ")\n"
         "  --dir=DIR     game folder (default: the launcher's own folder when you can\n"
         "                write to it, else $XDG_DATA_HOME/VornOstrel or\n"
         "                ~/.local/share/VornOstrel, created on first start)\n"
         "  --version     print the version and exit\n"
         "  --help        print this text and exit\n"
         "\n"
         "Other arguments are ignored. Starting the launcher while it runs brings the\n"
         "running one to the front.\n";
}

Config loadConfig(const std::vector<std::string>& args, const std::string& defaultDir,
                  const std::string& cwd) {
  Config cfg;
  cfg.GameDir = !defaultDir.empty() ? defaultDir : cwd;
  cfg.ServerURL = defaultServerURL();
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.starts_with(kServerOption)) {
      cfg.ServerURL = std::string(arg.substr(kServerOption.size()));
    } else if (arg.starts_with(kDirOption)) {
      std::string abs = absoluteCleanPath(std::string(arg.substr(kDirOption.size())), cwd);
      if (!abs.empty()) cfg.GameDir = abs;
    }
  }
  while (!cfg.ServerURL.empty() && cfg.ServerURL.back() == '/') cfg.ServerURL.pop_back();
  return cfg;
}

Config loadConfig(const std::vector<std::string>& args) {
  const std::string exeDir = executableDir();
  const std::string defaultDir =
      defaultGameDir(exeDir, exeDirUsable(exeDir), envText("XDG_DATA_HOME"), homeDir());
  Config cfg = loadConfig(args, defaultDir, currentDir());
  if (cfg.GameDir == defaultDir && defaultDir != exeDir) {
    // First start of an installed launcher: the per-user folder does not exist
    // yet. A failure shows up as the update run's error.
    std::error_code ec;
    std::filesystem::create_directories(defaultDir, ec);
  }
  return cfg;
}

}  // namespace vorn
