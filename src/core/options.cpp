#include "core/options.h"

#include "core/app.h"

namespace vorn {

void to_json(Json& j, const OptionsState& o) {
  j = Json::object();
  j["resolutions"] = o.Resolutions;
  j["outputAPIs"] = o.OutputAPIs;
  j["resolutionIndex"] = o.ResolutionIndex;
  j["outputAPI"] = o.OutputAPI;
  j["error"] = o.Error;
}

OptionsState App::GetOptions() { return {}; }
Error App::SetResolution(int64_t) { return Error("not implemented"); }
Error App::SetOutputAPI(const std::string&) { return Error("not implemented"); }

}  // namespace vorn
