// The project's JSON type: keys keep the order in which they are set, so
// records serialise with their fields in declaration order.
#pragma once

#include <nlohmann/json.hpp>

namespace vorn {
using Json = nlohmann::ordered_json;
}  // namespace vorn
