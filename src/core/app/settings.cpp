// The settings file: where it lives, how it reads (anything broken gives the
// defaults) and how it is replaced whole on save.
#include "core/app/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/base/directories.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/unique_fd.h"
#include "core/base/os.h"

namespace vorn {

void to_json(Json& j, const Settings& s) {
  j = Json::object();
  j["closeOnStart"] = s.CloseOnStart;
}

std::string settingsPathFrom(const char* xdgConfigHome, const char* home) {
  std::string dir;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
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

namespace {

// Larger files are no settings file of ours; reading them is not worth it.
constexpr long long kMaxSettingsSize = 1 << 20;

// The whole file, or nothing when it cannot be read as a regular file.
std::optional<std::string> readSmallFile(const std::string& path) {
#ifdef _WIN32
  // No FIFOs to fear here; the size bound still applies.
  auto text = readFileBytes(path);
  if (!text || text->size() > static_cast<size_t>(kMaxSettingsSize)) return std::nullopt;
  return text;
#else
  // O_NONBLOCK: a FIFO put in the file's place must not hang the start.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSettingsSize)
    return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxSettingsSize)) return std::nullopt;
  }
#endif
}

}  // namespace

Settings decodeSettings(std::string_view text) {
  using Token = JsonReader::Token;
  Settings s;
  bool closeOnStart = s.CloseOnStart;
  // A byte-order mark, trailing bytes or a syntax error anywhere leave the
  // defaults; a value of the wrong type is skipped and the rest still counts.
  JsonReader r(text, /*firstValueOnly=*/false);
  Token t = r.next();
  if (t == Token::beginObject) {
    for (;;) {
      if (r.next() != Token::key) break;  // the object's end, or a syntax error
      // The key matches without regard to case; every match applies in turn.
      bool match = jsonKeyIs(r.text(), "closeonstart");
      Token v = r.next();
      if (match && v == Token::boolean)
        closeOnStart = r.boolean();
      else if (!r.skip(v))
        break;
    }
  } else {
    r.skip(t);
  }
  if (r.next() != Token::end) return s;
  s.CloseOnStart = closeOnStart;
  return s;
}

Settings loadSettings(const std::string& path) {
  if (path.empty()) return Settings{};
  std::optional<std::string> text = readSmallFile(path);
  if (!text) return Settings{};
  return decodeSettings(*text);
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
      int err = errno;
      closeFd(fd);
      return pathError("write", path, err);
    }
    off += static_cast<size_t>(n);
  }
  if (closeFd(fd) != 0) return pathError("close", path, errno);
  return {};
}

}  // namespace

Error saveSettings(const std::string& path, const Settings& settings) {
  if (path.empty()) return Error("file does not exist", ErrorKind::notExist);
  size_t slash = lastPathSeparator(path);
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
