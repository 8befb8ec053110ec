// The page's calls to the launcher: the table of operations, the checks of
// their JSON arguments and the shape of each answer.
#include "core/app/bridge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/options/options.h"

namespace vorn {

namespace {

using Args = nlohmann::json;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

BridgeReply nothing() { return {true, "null"}; }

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

// Argument adapters: one per parameter type an operation takes. read() gives
// the value, or nothing when the JSON value is not of that type; want names the
// type in the refusal.
template <class T>
struct Arg;

template <>
struct Arg<bool> {
  static constexpr const char* want = "a boolean";
  static std::optional<bool> read(const Args& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
};

template <>
struct Arg<std::string> {
  static constexpr const char* want = "a string";
  static std::optional<std::string> read(const Args& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};

// An integral JSON number that fits int64 (1, -3; not 1.5, not 2^64-1, not 1e400).
template <>
struct Arg<int64_t> {
  static constexpr const char* want = "an integer";
  static std::optional<int64_t> read(const Args& v) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return v.get<int64_t>();
  }
};

// Result adapters: nothing answers null, an Error answers null or its text,
// a record answers its JSON.
template <class R>
BridgeReply replyOf(const R& result) {
  if constexpr (std::is_same_v<R, Error>) {
    return result ? BridgeReply{false, result.text()} : nothing();
  } else {
    return {true, dump(Json(result))};
  }
}

struct Operation {
  const char* name;
  size_t arity;
  // Runs with exactly `arity` arguments; checks their types itself.
  std::function<BridgeReply(App&, const Args&)> run;
};

template <class R, class... A, size_t... I>
BridgeReply invoke(App& app, R (App::*method)(A...), [[maybe_unused]] const char* name,
                   [[maybe_unused]] const Args& args, std::index_sequence<I...>) {
  std::tuple<std::optional<std::decay_t<A>>...> values{Arg<std::decay_t<A>>::read(args[I])...};
  // The first argument of the wrong type, counted from the left, is the one named.
  std::optional<std::string> refusal;
  ((refusal || std::get<I>(values)
        ? void()
        : void(refusal = badArgument(name, I, Arg<std::decay_t<A>>::want, args[I]))),
   ...);
  if (refusal) return {false, *refusal};
  if constexpr (std::is_void_v<R>) {
    (app.*method)(std::move(*std::get<I>(values))...);
    return nothing();
  } else {
    return replyOf((app.*method)(std::move(*std::get<I>(values))...));
  }
}

// One operation from the App method that serves it: its arity and argument
// types come from the method's own signature.
template <class R, class... A>
Operation op(const char* name, R (App::*method)(A...)) {
  return {name, sizeof...(A), [name, method](App& app, const Args& args) {
            return invoke(app, method, name, args, std::index_sequence_for<A...>{});
          }};
}

// The operations the page can call, in the order the page's bridge lists them.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      op("CurrentStatus", &App::CurrentStatus),
      op("ServerStatus", &App::ServerStatus),
      op("GetLauncherInfo", &App::GetLauncherInfo),
      op("StartUpdate", &App::StartUpdate),
      op("Quit", &App::Quit),
      op("Minimise", &App::Minimise),
      op("GetSettings", &App::GetSettings),
      op("SetCloseOnStart", &App::SetCloseOnStart),
      op("OpenLink", &App::OpenLink),
      op("OpenURL", &App::OpenURL),
      op("StartGame", &App::StartGame),
      op("GetOptions", &App::GetOptions),
      op("SetResolution", &App::SetResolution),
      op("SetOutputAPI", &App::SetOutputAPI),
  };
  return ops;
}

}  // namespace

const std::vector<std::string>& bridgeOperations() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const Operation& o : operations()) out.emplace_back(o.name);
    return out;
  }();
  return names;
}

BridgeReply dispatchCall(App& app, const std::string& name, const std::string& argsJson) {
  const auto& ops = operations();
  auto it =
      std::find_if(ops.begin(), ops.end(), [&](const Operation& o) { return name == o.name; });
  if (it == ops.end()) return {false, "unknown operation " + Json(name).dump()};
  Args args = Args::parse(argsJson, nullptr, /*allow_exceptions=*/false);
  if (!args.is_array()) return {false, name + ": arguments must be a JSON array"};
  if (args.size() != it->arity) {
    return {false, name + ": expected " + std::to_string(it->arity) + " argument" +
                       (it->arity == 1 ? "" : "s") + ", got " + std::to_string(args.size())};
  }
  try {
    return it->run(app, args);
  } catch (const std::exception& e) {
    // Operations return errors as values; this only guards the boundary.
    return {false, name + ": " + e.what()};
  }
}

}  // namespace vorn
