// Records the page reads and receives in events: update status and server state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/json.h"

namespace vorn {

// The seven stages of an update run.
namespace stage {
inline constexpr const char* connecting = "connecting";
inline constexpr const char* checking = "checking";
inline constexpr const char* downloading = "downloading";
inline constexpr const char* extracting = "extracting";
inline constexpr const char* ready = "ready";
inline constexpr const char* outdated = "outdated";
inline constexpr const char* error = "error";
}  // namespace stage

struct Status {
  std::string Stage;  // one of the stage names above
  std::string Message;
  double Percent = 0;
  std::string Detail;
  std::string Speed;
  bool operator==(const Status&) const = default;
};

// Where every step of an update run reports its status.
using EmitFunc = std::function<void(const Status&)>;

struct ServerState {
  std::string State;
  int64_t Players = -1;
  bool operator==(const ServerState&) const = default;
};

void to_json(Json& j, const Status& s);
void to_json(Json& j, const ServerState& s);

// A number as JSON: whole values print without a fraction ("42", not "42.0").
Json jsonNumber(double v);

}  // namespace vorn
