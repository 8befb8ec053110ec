// The page's calls to the launcher: the table of operations, the checks of
// their JSON arguments and the shape of each answer.
#include "core/app/bridge.h"

#include <cmath>
#include <functional>
#include <map>

#include "core/options/options.h"

namespace vorn {

namespace {

using Args = nlohmann::json;

struct Operation {
  size_t arity;
  std::function<BridgeReply(App&, const Args&)> run;
};

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

BridgeReply answer(const Json& j) { return {true, dump(j)}; }
BridgeReply nothing() { return {true, "null"}; }
BridgeReply fromError(const Error& e) { return e ? BridgeReply{false, e.text()} : nothing(); }

const char* typeName(const Args& v) {
  switch (v.type()) {
    case Args::value_t::null:
      return "null";
    case Args::value_t::boolean:
      return "boolean";
    case Args::value_t::string:
      return "string";
    case Args::value_t::array:
      return "array";
    case Args::value_t::object:
      return "object";
    default:
      return "number";
  }
}

std::string badArgument(const std::string& op, size_t index, const char* want, const Args& got) {
  return op + ": argument " + std::to_string(index + 1) + " must be " + want + ", got " +
         typeName(got);
}

// An integral JSON number that fits int64 (1, -3, 2.0 written as 2; not 1.5, not 1e400).
bool asInt64(const Args& v, int64_t& out) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return false;
    }
    out = v.get<int64_t>();
    return true;
  }
  return false;
}

const std::map<std::string, Operation>& operations() {
  static const std::map<std::string, Operation> ops = {
      {"CurrentStatus", {0, [](App& a, const Args&) { return answer(a.CurrentStatus()); }}},
      {"ServerStatus", {0, [](App& a, const Args&) { return answer(a.ServerStatus()); }}},
      {"GetLauncherInfo", {0, [](App& a, const Args&) { return answer(a.GetLauncherInfo()); }}},
      {"StartUpdate",
       {0,
        [](App& a, const Args&) {
          a.StartUpdate();
          return nothing();
        }}},
      {"Quit",
       {0,
        [](App& a, const Args&) {
          a.Quit();
          return nothing();
        }}},
      {"Minimise",
       {0,
        [](App& a, const Args&) {
          a.Minimise();
          return nothing();
        }}},
      {"GetSettings", {0, [](App& a, const Args&) { return answer(a.GetSettings()); }}},
      {"SetCloseOnStart",
       {1,
        [](App& a, const Args& args) {
          if (!args[0].is_boolean()) {
            return BridgeReply{false, badArgument("SetCloseOnStart", 0, "a boolean", args[0])};
          }
          return fromError(a.SetCloseOnStart(args[0].get<bool>()));
        }}},
      {"OpenLink",
       {1,
        [](App& a, const Args& args) {
          if (!args[0].is_string()) {
            return BridgeReply{false, badArgument("OpenLink", 0, "a string", args[0])};
          }
          return fromError(a.OpenLink(args[0].get<std::string>()));
        }}},
      {"OpenURL",
       {1,
        [](App& a, const Args& args) {
          if (!args[0].is_string()) {
            return BridgeReply{false, badArgument("OpenURL", 0, "a string", args[0])};
          }
          return fromError(a.OpenURL(args[0].get<std::string>()));
        }}},
      {"StartGame", {0, [](App& a, const Args&) { return fromError(a.StartGame()); }}},
      {"GetOptions", {0, [](App& a, const Args&) { return answer(a.GetOptions()); }}},
      {"SetResolution",
       {1,
        [](App& a, const Args& args) {
          int64_t index = 0;
          if (!asInt64(args[0], index)) {
            return BridgeReply{false, badArgument("SetResolution", 0, "an integer", args[0])};
          }
          return fromError(a.SetResolution(index));
        }}},
      {"SetOutputAPI",
       {1,
        [](App& a, const Args& args) {
          if (!args[0].is_string()) {
            return BridgeReply{false, badArgument("SetOutputAPI", 0, "a string", args[0])};
          }
          return fromError(a.SetOutputAPI(args[0].get<std::string>()));
        }}},
  };
  return ops;
}

}  // namespace

const std::vector<std::string>& bridgeOperations() {
  static const std::vector<std::string> names = {
      "CurrentStatus", "ServerStatus", "GetLauncherInfo", "StartUpdate", "Quit",
      "Minimise",      "GetSettings",  "SetCloseOnStart", "OpenLink",    "OpenURL",
      "StartGame",     "GetOptions",   "SetResolution",   "SetOutputAPI"};
  return names;
}

BridgeReply dispatchCall(App& app, const std::string& name, const std::string& argsJson) {
  const auto& ops = operations();
  auto it = ops.find(name);
  if (it == ops.end()) return {false, "unknown operation " + Json(name).dump()};
  Args args = Args::parse(argsJson, nullptr, /*allow_exceptions=*/false);
  if (!args.is_array()) return {false, name + ": arguments must be a JSON array"};
  if (args.size() != it->second.arity) {
    return {false, name + ": expected " + std::to_string(it->second.arity) + " argument" +
                       (it->second.arity == 1 ? "" : "s") + ", got " + std::to_string(args.size())};
  }
  try {
    return it->second.run(app, args);
  } catch (const std::exception& e) {
    // Operations return errors as values; this only guards the boundary.
    return {false, name + ": " + e.what()};
  }
}

}  // namespace vorn
