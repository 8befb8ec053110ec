// The launcher's game-option operations, always on the current game folder.
#include "core/app/app.h"
#include "core/options/options.h"

namespace vorn {

OptionsState App::GetOptions() { return readOptions(config().GameDir); }
Error App::SetResolution(int64_t index) { return writeResolution(config().GameDir, index); }
Error App::SetOutputAPI(const std::string& name) { return writeOutputAPI(config().GameDir, name); }

}  // namespace vorn
