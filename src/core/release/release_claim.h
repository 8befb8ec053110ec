// What a release's signature vouches for beside the manifest's bytes: its
// trusted comment names the product, the serial and the expiry, so that an
// old or foreign signed manifest cannot pass for a current one. One line of
// "key:value" words split by spaces or tabs:
//
//   timestamp:1767225600 product:ostrel serial:12 expires:1769817600
//
// Times are seconds since 1970 (UTC). Words with other keys, or without a
// colon (minisign's own "hashed"), are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vorn::release {

inline constexpr size_t kMaxProductName = 64;

struct ReleaseClaim {
  int64_t timestamp = 0;  // when it was signed; 0 when the comment has none
  std::string product;
  uint64_t serial = 0;
  int64_t expires = 0;
  bool operator==(const ReleaseClaim&) const = default;
};

// Product names: 1 to 64 of ASCII letters, digits, ".", "_" and "-".
bool validProductName(std::string_view name);

std::string formatReleaseClaim(const ReleaseClaim& claim);
// product, serial and expires are required, each at most once.
Result<ReleaseClaim> parseReleaseClaim(std::string_view trustedComment);

// A decimal number of digits only (no sign, no leading zero unless it is
// "0") that fits max.
bool parseDecimal(std::string_view text, uint64_t max, uint64_t& out);

}  // namespace vorn::release
