// The JSON form of the status and server-state records sent to the page.
#include "core/update/status.h"

#include <cmath>

namespace vorn {

Json jsonNumber(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) {
    return static_cast<int64_t>(v);
  }
  return v;
}

void to_json(Json& j, const Status& s) {
  j = Json::object();
  j["stage"] = s.Stage;
  j["message"] = s.Message;
  j["percent"] = jsonNumber(s.Percent);
  j["detail"] = s.Detail;
  j["speed"] = s.Speed;
}

void to_json(Json& j, const ServerState& s) {
  j = Json::object();
  j["state"] = s.State;
  j["players"] = s.Players;
}

}  // namespace vorn
