// Command line: the update server's base URL and the game directory.
#pragma once

#include <string>
#include <vector>

namespace vorn {

struct Config {
  std::string ServerURL;  // no trailing "/"
  std::string GameDir;    // absolute
};

// The built-in update server URL.
std::string defaultServerURL();

// Reads "--server=" and "--dir=" from args (args[0] is the program name and is
// never taken as an option). exeDir is the folder of the running executable
// (empty when unknown) and cwd the working directory (empty when unknown).
Config loadConfig(const std::vector<std::string>& args, const std::string& exeDir,
                  const std::string& cwd);

// Reads the process's own executable folder and working directory.
Config loadConfig(const std::vector<std::string>& args);

// Absolute, cleaned form of path against cwd ("." and ".." resolved, duplicate
// separators removed). Empty path gives cwd. Empty result when it cannot be made absolute.
std::string absoluteCleanPath(const std::string& path, const std::string& cwd);

}  // namespace vorn
