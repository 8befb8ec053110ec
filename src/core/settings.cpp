/*
 * Keeps the launcher's settings in one small JSON file in the user's configuration folder. The
 * path functions build its location and give an empty string when the environment names no folder;
 * loading takes that as "use the defaults", saving as an error. Loading never reports a failure: a
 * file that is absent or malformed leaves the defaults in place. Saving writes a neighbouring
 * temporary file first and then renames it over the real one.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/directories.h"
#include "core/os.h"

namespace vorn {

void to_json(Json& j, const Settings& s) {
  j = Json::object();
  j["closeOnStart"] = s.CloseOnStart;
}

// An empty variable counts as unset. With xdgConfigHome "/x" the result is
// "/x/VornLauncher/settings.json"; with only home "/h" it is
// "/h/.config/VornLauncher/settings.json".
std::string settingsPathFrom(const char* xdgConfigHome, const char* home) {
  std::string dir;
  if (xdgConfigHome != nullptr && xdgConfigHome[0] != '\0') {
    dir = xdgConfigHome;
  } else if (home != nullptr && home[0] != '\0') {
    dir = std::string(home) + "/.config";
  } else {
    return "";
  }
  return dir + "/VornLauncher/settings.json";
}

std::string settingsPath() {
#ifdef _WIN32
  // The user's roaming application data folder.
  auto appData = environmentValue("AppData");
  if (!appData || appData->empty()) return "";
  return appendPath(appendPath(*appData, "VornLauncher"), "settings.json");
#else
  return settingsPathFrom(getenv("XDG_CONFIG_HOME"), getenv("HOME"));
#endif
}

Settings loadSettings(const std::string& path) {
  Settings s;
  if (path.empty()) return s;
  auto read = readFileBytes(path);
  if (!read) return s;
  std::string text = std::move(*read);
  // A byte-order mark makes the document malformed (the JSON reader would skip it).
  if (text.starts_with("\xEF\xBB\xBF")) return s;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Malformed text parses to a discarded value instead of throwing, and that is not an object
  // either, so both cases end here.
  if (!doc.is_object()) return s;
  // The key matches without regard to case; when several match, the last one wins.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    std::string lower;
    for (size_t i = 0; i < key.size(); ++i) {
      char c = key[i];
      if (c == '\xC5' && i + 1 < key.size() && key[i + 1] == '\xBF') {
        lower += 's';  // U+017F LATIN SMALL LETTER LONG S folds to "s"
        ++i;
      } else {
        lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      }
    }
    if (lower == "closeonstart" && it.value().is_boolean()) s.CloseOnStart = it.value().get<bool>();
  }
  return s;
}

namespace {

Error writeFile(const std::string& path, const std::string& data) {
  int fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return pathError("open", path, errno);
  size_t off = 0;
  while (off < data.size()) {
    auto n = writeFd(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // closeFd may overwrite errno, so the write's error is kept first.
      int err = errno;
      closeFd(fd);
      return pathError("write", path, err);
    }
    off += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so the data counts as written only
  // after this succeeds.
  if (closeFd(fd) != 0) return pathError("close", path, errno);
  return {};
}

}  // namespace

Error saveSettings(const std::string& path, const Settings& settings) {
  if (path.empty()) return Error("file does not exist", ErrorKind::notExist);
  size_t slash = lastPathSeparator(path);
  // A bare file name has no folder to create, and for "/settings.json" the folder is the root.
  if (slash != std::string::npos && slash > 0) {
    if (Error e = mkdirAll(path.substr(0, slash))) return e;
  }
  std::string data =
      std::string("{\n  \"closeOnStart\": ") + (settings.CloseOnStart ? "true" : "false") + "\n}";
  std::string tmp = path + ".tmp";
  if (Error e = writeFile(tmp, data)) return e;
  if (renameReplace(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return Error("rename " + tmp + " " + path + ": " + errnoText(err));
  }
  return {};
}

}  // namespace vorn
