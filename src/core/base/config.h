// Command line: the update server's base URL and the game directory.
#pragma once

#include <string>
#include <vector>

namespace vorn {

struct Config {
  std::string ServerURL;  // no trailing "/"
  std::string GameDir;    // absolute
  // Signed releases: with any key here the run installs only a release signed
  // by one of them (or by a key such a release named), never /check's list.
  std::vector<std::string> ReleaseKeys = {};  // public key lines ("RW...")
  std::string ReleaseProduct = {};            // the product a release must name
  std::string ReleaseState = {};              // the file of serials and rotated keys
};

// The built-in update server URL.
std::string defaultServerURL();

// The release keys built in (VORN_RELEASE_KEYS; none by default), the
// expected product (VORN_RELEASE_PRODUCT), and the release record's place:
// "releases.json" beside the launcher's settings.json (empty when the
// per-user configuration folder is unknown).
std::vector<std::string> builtInReleaseKeys();
std::string defaultReleaseProduct();
std::string defaultReleaseStatePath();

// Reads "--server=", "--dir=", "--release-key=" (repeatable, added to the
// built-in keys) and "--release-product=" from args (args[0] is the program name and is
// never taken as an option). defaultDir is the game folder without "--dir="
// (empty when unknown; see defaultGameDir) and cwd the working directory (empty
// when unknown).
Config loadConfig(const std::vector<std::string>& args, const std::string& defaultDir,
                  const std::string& cwd);

// Reads the process's own executable folder, working directory and
// environment. Creates the per-user game folder when it is the one in use.
Config loadConfig(const std::vector<std::string>& args);

// The game folder when no "--dir=" is given. A launcher shipped inside the
// game folder uses its own folder (exeDir). One installed in a folder the user
// may not write to (such as /usr/bin) must not put the game there: it uses
// xdgDataHome/VornOstrel, else home/.local/share/VornOstrel (relative values
// are ignored). Returns exeDir when neither is usable.
std::string defaultGameDir(const std::string& exeDir, bool exeDirUsable,
                           const std::string& xdgDataHome, const std::string& home);

// What the launcher answers without opening a window.
enum class InfoRequest { None, Version, Help };

// "--version" or "--help" anywhere after the program name (the first one
// found wins); every other argument is left to loadConfig.
InfoRequest infoRequest(const std::vector<std::string>& args);

// The text printed for "--help".
std::string launcherHelp();

// Absolute, cleaned form of path against cwd ("." and ".." resolved, duplicate
// separators removed). Empty path gives cwd. Empty result when it cannot be made absolute.
std::string absoluteCleanPath(const std::string& path, const std::string& cwd);

}  // namespace vorn
