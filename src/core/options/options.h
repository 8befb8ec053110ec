// The game's two options: screen resolution and the graphics wrapper's back-end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"

namespace vorn {

struct OptionsState {
  std::vector<std::string> Resolutions;
  std::vector<std::string> OutputAPIs;
  int64_t ResolutionIndex = 0;
  std::string OutputAPI;
  std::string Error;
};

void to_json(Json& j, const OptionsState& o);

// The resolutions the game's option file can hold, by stored index.
const std::vector<std::string>& resolutionTable();
// The wrapper's output back-ends the player may choose, in display order.
const std::vector<std::string>& outputAPITable();

// The game's option file and the wrapper's INI file under the game directory.
std::string optionFilePath(const std::string& gameDir);
std::string wrapperConfPath(const std::string& gameDir);

// Both settings, read afresh; problems are collected in Error, never returned.
OptionsState readOptions(const std::string& gameDir);
// The stored resolution index; 0 without error when the file, its byte or a
// valid index is missing.
Result<int64_t> readResolution(const std::string& gameDir);
// Changes the one byte at offset 4 of the existing option file.
Error writeResolution(const std::string& gameDir, int64_t index);
// Sets the wrapper's back-end to a name of outputAPITable().
Error writeOutputAPI(const std::string& gameDir, const std::string& name);

}  // namespace vorn
