/*
 * Turns the command line into a server URL and a game directory. loadConfig sets the defaults
 * first, with the executable's folder preferred over the working directory, then applies the
 * options in order, so a later usable one replaces an earlier one. Directory options pass through
 * absoluteCleanPath, whose cleaning works on the text alone: "link/.." drops the name without
 * following a symbolic link.
 */
#include "core/config.h"

#include <climits>
#include <string_view>

#include "core/os.h"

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
      // With no part left to remove, ".." is dropped, so the result never climbs above the root.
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
    // A root such as "/" already ends in a separator; adding another would give "//a".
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
  // For "/vorn" the last separator belongs to the root, so the root is kept; cutting there would
  // leave an empty string.
  return slash < pathRootLength(exe) ? exe.substr(0, pathRootLength(exe)) : exe.substr(0, slash);
}

constexpr std::string_view kServerOption = "--server=";
constexpr std::string_view kDirOption = "--dir=";

}  // namespace

std::string defaultServerURL() { return VORN_DEFAULT_SERVER_URL; }

std::string absoluteCleanPath(const std::string& path, const std::string& cwd) {
  if (isAbsolutePath(path)) return cleanAbsolute(path);
  if (cwd.empty() || !isAbsolutePath(cwd)) return "";
  // "\Games" on Windows: the root of the working directory's drive.
  if (!path.empty() && isPathSeparator(path.front()))
    return cleanAbsolute(cwd.substr(0, pathRootLength(cwd)) + path);
  return cleanAbsolute(cwd + kPathSeparator + path);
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
      // A directory that cannot be made absolute leaves the earlier value in place.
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
