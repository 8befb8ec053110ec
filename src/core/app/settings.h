// The user's settings file: one choice kept across restarts.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/json.h"

namespace vorn {

struct Settings {
  bool CloseOnStart = true;
  bool operator==(const Settings&) const = default;
};

void to_json(Json& j, const Settings& s);

// "<config dir>/VornLauncher/settings.json", config dir from $XDG_CONFIG_HOME,
// else $HOME/.config; empty when neither is set.
std::string settingsPath();
std::string settingsPathFrom(const char* xdgConfigHome, const char* home);

Settings loadSettings(const std::string& path);
// The settings from a file's content; anything unreadable gives the defaults.
Settings decodeSettings(std::string_view text);
// Writes through "<path>.tmp"; callers keep saves of one path apart with
// FileWriteLock (core/base/fs.h).
Error saveSettings(const std::string& path, const Settings& settings);

}  // namespace vorn
