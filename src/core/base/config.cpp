// The command line and its defaults: the server URL, the game directory (the
// launcher's own folder when usable, else one in the user's data folder), the
// help and version requests.
#include "core/base/config.h"

#ifndef _WIN32
#include <pwd.h>
#endif
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/base/os.h"

namespace vorn {

namespace {

// Lexical clean of an absolute path: duplicate separators, "." and ".."
// elements removed ("/.." stays "/", "C:\.." stays "C:\").
std::string cleanAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = pathRootLength(path);
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && !isPathSeparator(path[j])) ++j;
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
  std::string out(path.substr(0, pathRootLength(path)));
  for (char& c : out) {
    if (isPathSeparator(c)) c = kPathSeparator;
  }
  for (auto p : parts) {
    if (out.empty() || !isPathSeparator(out.back())) out += kPathSeparator;
    out += p;
  }
  return out;
}

std::string currentDir() { return currentDirectory(); }

std::string executableDir() {
  std::string exe = executablePath();
  size_t slash = lastPathSeparator(exe);
  if (slash == std::string::npos) return "";
  return slash < pathRootLength(exe) ? exe.substr(0, pathRootLength(exe)) : exe.substr(0, slash);
}

#ifndef _WIN32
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
#endif

constexpr std::string_view kServerOption = "--server=";
constexpr std::string_view kDirOption = "--dir=";
constexpr std::string_view kReleaseKeyOption = "--release-key=";
constexpr std::string_view kReleaseProductOption = "--release-product=";

}  // namespace

std::string defaultServerURL() { return VORN_DEFAULT_SERVER_URL; }

std::vector<std::string> builtInReleaseKeys() {
  std::vector<std::string> keys;
  std::string_view rest = VORN_RELEASE_KEYS;  // separated by spaces
  while (!rest.empty()) {
    size_t cut = rest.find(' ');
    if (cut != 0) keys.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return keys;
}

std::string defaultReleaseProduct() { return VORN_RELEASE_PRODUCT; }

std::string defaultReleaseStatePath() {
  // The folder of the launcher's settings.json (core/app/settings).
#ifdef _WIN32
  auto appData = environmentValue("AppData");
  if (!appData || appData->empty()) return "";
  return appendPath(appendPath(*appData, "VornLauncher"), "releases.json");
#else
  std::string dir = envText("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
  if (dir.empty() || dir.front() != '/') {
    std::string home = envText("HOME");
    if (home.empty()) return "";
    dir = home + "/.config";
  }
  return dir + "/VornLauncher/releases.json";
#endif
}

std::string absoluteCleanPath(const std::string& path, const std::string& cwd) {
  if (isAbsolutePath(path)) return cleanAbsolute(path);
  if (cwd.empty() || !isAbsolutePath(cwd)) return "";
  // "\Games" on Windows: the root of the working directory's drive.
  if (!path.empty() && isPathSeparator(path.front()))
    return cleanAbsolute(cwd.substr(0, pathRootLength(cwd)) + path);
  return cleanAbsolute(cwd + kPathSeparator + path);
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
  return "Usage: vorn-launcher [--server=URL] [--dir=DIR] [--release-key=KEY]...\n"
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
         "  --release-key=KEY\n"
         "                install only releases signed with this minisign public key\n"
         "                (the \"RW...\" line of its .pub file; repeatable)\n"
         "  --release-product=NAME\n"
         "                the product a signed release must name (default " +
         defaultReleaseProduct() +
         ")\n"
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
  cfg.ReleaseKeys = builtInReleaseKeys();
  cfg.ReleaseProduct = defaultReleaseProduct();
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.starts_with(kReleaseKeyOption)) {
      // Kept even when malformed: a key that was asked for and cannot be
      // used fails the run rather than letting an unsigned one through.
      cfg.ReleaseKeys.emplace_back(arg.substr(kReleaseKeyOption.size()));
    } else if (arg.starts_with(kReleaseProductOption)) {
      cfg.ReleaseProduct = std::string(arg.substr(kReleaseProductOption.size()));
    } else if (arg.starts_with(kServerOption)) {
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
#ifdef _WIN32
  // Installed or not, a Windows launcher sits in the game folder.
  const std::string defaultDir = exeDir;
#else
  const std::string defaultDir =
      defaultGameDir(exeDir, exeDirUsable(exeDir), envText("XDG_DATA_HOME"), homeDir());
#endif
  Config cfg = loadConfig(args, defaultDir, currentDir());
  cfg.ReleaseState = defaultReleaseStatePath();
  if (cfg.GameDir == defaultDir && defaultDir != exeDir) {
    // First start of an installed launcher: the per-user folder does not exist
    // yet. A failure shows up as the update run's error.
    std::error_code ec;
    std::filesystem::create_directories(defaultDir, ec);
  }
  return cfg;
}

}  // namespace vorn
