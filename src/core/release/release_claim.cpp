// The trusted comment of a release's signature.
#include "core/release/release_claim.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace vorn::release {

// Turns a release claim into the one-line trusted comment and back, refusing anything ambiguous.
// Formatting joins the fields as they are, while parsing walks the words once, sends each known
// key's value through the name or number check, and then makes sure the required keys were seen.
// The checks hold no state and can be called on their own.
bool validProductName(std::string_view name) {
  if (name.empty() || name.size() > kMaxProductName) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Writes out only on success, so a caller's value survives a refusal. max must be at least 9, or
// max - d below could wrap around.
bool parseDecimal(std::string_view text, uint64_t max, uint64_t& out) {
  // The largest uint64_t has 20 digits, so longer text cannot fit.
  if (text.empty() || text.size() > 20) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, so v never overflows. With max 25 and v 2, digit 5 gives (25 - 5)
    // / 10 = 2 and passes, while digit 6 gives 1 and is refused.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Nothing is checked here: the line reads back only if product passes validProductName and the
// times are not negative, since parseDecimal takes no sign.
std::string formatReleaseClaim(const ReleaseClaim& claim) {
  return "timestamp:" + std::to_string(claim.timestamp) + " product:" + claim.product +
         " serial:" + std::to_string(claim.serial) + " expires:" + std::to_string(claim.expires);
}

Result<ReleaseClaim> parseReleaseClaim(std::string_view text) {
  // Times are parsed unsigned; this bound keeps the casts to int64_t below from turning negative.
  constexpr uint64_t kMaxTime = uint64_t(std::numeric_limits<int64_t>::max());
  ReleaseClaim c;
  bool seenTimestamp = false, seenProduct = false, seenSerial = false, seenExpires = false;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ' || text[pos] == '\t') {
      pos++;
      continue;
    }
    size_t end = text.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    pos = end;
    size_t colon = word.find(':');
    if (colon == std::string_view::npos) continue;
    // Splits at the first colon, so "product:a:b" has the value "a:b", which validProductName
    // refuses.
    std::string_view key = word.substr(0, colon), value = word.substr(colon + 1);
    // An empty Error tests false, so the callers go on only at a key's first appearance.
    auto once = [&](bool& seen) -> Error {
      if (seen) return Error("trusted comment: \"" + std::string(key) + "\" given twice");
      seen = true;
      return Error();
    };
    uint64_t n = 0;
    if (key == "timestamp") {
      if (Error e = once(seenTimestamp)) return e;
      if (!parseDecimal(value, kMaxTime, n)) return Error("trusted comment: bad timestamp");
      c.timestamp = int64_t(n);
    } else if (key == "product") {
      if (Error e = once(seenProduct)) return e;
      if (!validProductName(value)) return Error("trusted comment: bad product name");
      c.product = value;
    } else if (key == "serial") {
      if (Error e = once(seenSerial)) return e;
      if (!parseDecimal(value, std::numeric_limits<uint64_t>::max(), n))
        return Error("trusted comment: bad serial");
      c.serial = n;
    } else if (key == "expires") {
      if (Error e = once(seenExpires)) return e;
      if (!parseDecimal(value, kMaxTime, n)) return Error("trusted comment: bad expiry");
      c.expires = int64_t(n);
    }
  }
  // A missing timestamp is no error and stays 0.
  if (!seenProduct || !seenSerial || !seenExpires)
    return Error("trusted comment: product, serial and expires are required");
  return c;
}

}  // namespace vorn::release
