#include "core/config.h"

#include <unistd.h>

#include <climits>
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

constexpr std::string_view kServerOption = "--server=";
constexpr std::string_view kDirOption = "--dir=";

}  // namespace

std::string defaultServerURL() { return VORN_DEFAULT_SERVER_URL; }

std::string absoluteCleanPath(const std::string& path, const std::string& cwd) {
  if (!path.empty() && path.front() == '/') return cleanAbsolute(path);
  if (cwd.empty() || cwd.front() != '/') return "";
  return cleanAbsolute(cwd + "/" + path);
}

Config loadConfig(const std::vector<std::string>& args, const std::string& exeDir,
                  const std::string& cwd) {
  Config cfg;
  cfg.GameDir = !exeDir.empty() ? exeDir : cwd;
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
  return loadConfig(args, executableDir(), currentDir());
}

}  // namespace vorn
