// Parsing vorn-update's command line, and its usage text.
#include "vorn-update/update_options.h"

#include <string_view>

#include "core/base/os.h"
#include "core/release/minisign.h"
#include "core/release/release_claim.h"
#include "core/base/text.h"

namespace vorn::update {
namespace {

// Turns the argument list into UpdateOptions, or into one error that names the first argument it
// could not accept. The shorter parseUpdateOptions finds the program's folder and the working
// directory and hands them to the longer one, which starts from the built-in defaults and lets
// arguments replace them. The game folder is settled last, because the fallback to exeDir matters
// only when no argument named one.
constexpr std::string_view kServer = "--server=";
constexpr std::string_view kDir = "--dir=";
constexpr std::string_view kReleaseKey = "--release-key=";
constexpr std::string_view kReleaseProduct = "--release-product=";
constexpr std::string_view kReleaseState = "--release-state=";
constexpr const char* kGameExecutable = "Ostrel.exe";

// A URL the update run can at least try: http or https with a host part.
bool plausibleURL(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (startsWithIgnoringAsciiCase(url, scheme)) {
      std::string_view rest = url.substr(scheme.size());
      return !rest.empty() && rest.front() != '/';
    }
  }
  return false;
}

// A folder that happens to be named like the executable does not count.
bool holdsGame(const std::string& dir) {
  FileStatus st;
  return statPath(appendPath(dir, kGameExecutable), st) == 0 && !st.isDir;
}

}  // namespace

std::string usageLine() {
  return "Usage: vorn-update [--server=URL] [--dir=DIR] [--release-key=KEY]... "
         "[--release-product=NAME] [--release-state=FILE] [--json] [--version] [--help]";
}

Result<UpdateOptions> parseUpdateOptions(const std::vector<std::string>& args,
                                         const std::string& exeDir, const std::string& cwd) {
  UpdateOptions o;
  o.config.ServerURL = defaultServerURL();
  o.config.ReleaseKeys = builtInReleaseKeys();
  o.config.ReleaseProduct = defaultReleaseProduct();
  o.config.ReleaseState = defaultReleaseStatePath();
  bool haveDir = false;
  // Holds the first problem only; parsing goes on after it so that a later "--help" or "--version"
  // is still seen.
  Error bad;
  for (size_t i = 1; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a.starts_with(kServer)) {
      std::string url(a.substr(kServer.size()));
      while (!url.empty() && url.back() == '/') url.pop_back();
      if (!plausibleURL(url) && !bad)
        bad = Error("--server: expected an http:// or https:// URL, got \"" + url + "\"");
      o.config.ServerURL = url;
    } else if (a.starts_with(kDir)) {
      std::string dir(a.substr(kDir.size()));
      // An empty value stays empty instead of being resolved against cwd, and so is reported
      // below.
      std::string abs = dir.empty() ? "" : absoluteCleanPath(dir, cwd);
      if (abs.empty() && !bad) bad = Error("--dir: expected a folder, got \"" + dir + "\"");
      o.config.GameDir = abs;
      haveDir = true;
    } else if (a.starts_with(kReleaseKey)) {
      std::string key(a.substr(kReleaseKey.size()));
      // Parsed only to check it; the config keeps the key as text. Keys add up across repeats,
      // while for the other valued options the last one wins.
      if (auto parsed = release::parsePublicKey(key); !parsed && !bad)
        bad = Error::wrap("--release-key: ", parsed.error());
      o.config.ReleaseKeys.push_back(key);
    } else if (a.starts_with(kReleaseProduct)) {
      std::string product(a.substr(kReleaseProduct.size()));
      if (!release::validProductName(product) && !bad)
        bad = Error("--release-product: expected 1 to 64 of A-Z a-z 0-9 . _ -, got \"" +
                    product + "\"");
      o.config.ReleaseProduct = product;
    } else if (a.starts_with(kReleaseState)) {
      std::string file(a.substr(kReleaseState.size()));
      std::string abs = file.empty() ? "" : absoluteCleanPath(file, cwd);
      if (abs.empty() && !bad) bad = Error("--release-state: expected a file, got \"" + file + "\"");
      o.config.ReleaseState = abs;
    } else if (!bad) {
      bad = Error("unknown argument \"" + std::string(a) + "\"");
    }
  }
  // Must come before the check of bad: "--bogus --help" then still gives the help.
  if (o.help || o.version) return o;
  if (bad) return bad;
  if (!haveDir) {
    if (exeDir.empty() || !holdsGame(exeDir))
      return Error(
          "no game folder: pass --dir=DIR (the program's own folder is used only when "
          "it holds " +
          std::string(kGameExecutable) + ")");
    o.config.GameDir = exeDir;
  }
  return o;
}

Result<UpdateOptions> parseUpdateOptions(const std::vector<std::string>& args) {
  // The core's executablePath works on Windows too, where a copy of the tool
  // ships inside the game folder beside Ostrel.exe.
  std::string exe = executablePath();
  size_t slash = lastPathSeparator(exe);
  std::string exeDir;
  // For a program directly in the root, "/vorn-update" has its slash at 0, below a root length of
  // 1, so the folder is "/" and not an empty string, which would be taken as no folder.
  if (slash != std::string::npos)
    exeDir = exe.substr(0, slash < pathRootLength(exe) ? pathRootLength(exe) : slash);
  return parseUpdateOptions(args, exeDir, currentDirectory());
}

}  // namespace vorn::update
