// The settings file: where it lives, how it reads (anything broken gives the
// defaults) and how it is replaced whole on save.
#include "core/app/settings.h"

#include <cstdlib>

#include "core/base/directories.h"
#include "core/base/fs.h"
#include "core/base/json.h"
#include "core/base/os.h"
#include "core/base/text.h"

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
constexpr size_t kMaxSettingsSize = 1 << 20;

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
  Result<std::string> text = readWholeFile(path, kMaxSettingsSize);
  if (!text) return Settings{};
  return decodeSettings(*text);
}

Error saveSettings(const std::string& path, const Settings& settings) {
  if (path.empty()) return Error("file does not exist", ErrorKind::notExist);
  size_t slash = lastPathSeparator(path);
  if (slash != std::string::npos && slash > 0) {
    if (Error e = mkdirAll(path.substr(0, slash))) return e;
  }
  std::string data =
      std::string("{\n  \"closeOnStart\": ") + (settings.CloseOnStart ? "true" : "false") + "\n}";
  return replaceFile(path, data);
}

}  // namespace vorn
