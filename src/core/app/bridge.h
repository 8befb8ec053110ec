// Routing of the page's calls: operation name and JSON arguments in, JSON
// answer or error text out. The shell carries the texts; this decides them.
#pragma once

#include <string>
#include <vector>

#include "core/app/app.h"

namespace vorn {

struct BridgeReply {
  bool ok = false;
  // On success the answer's JSON text ("null" for operations without one);
  // on failure the exact error text the page's promise rejects with.
  std::string json;
};

// The operations the page can call, in a fixed order: the one list of them,
// from which the bridge script and the tests take theirs.
const std::vector<std::string>& bridgeOperations();

// Runs one call. argsJson must be a JSON array of the call's arguments. Never
// throws; blocks for as long as the operation runs.
BridgeReply dispatchCall(App& app, const std::string& name, const std::string& argsJson);

}  // namespace vorn
