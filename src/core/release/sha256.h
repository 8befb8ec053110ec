// SHA-256, fed piece by piece so that a file can be hashed while it is
// written or read. The work is done by the system's crypto library (OpenSSL's
// libcrypto on Linux, CNG on Windows), which uses the CPU's SHA instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vorn::release {

inline constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // The digest of everything given since construction or the last finish;
  // the hasher then starts over. An error only when the library failed.
  Result<Sha256Digest> finish();

 private:
  struct State;  // one per operating system
  std::unique_ptr<State> state_;
};

// One buffer at once.
Result<Sha256Digest> sha256(std::string_view data);

// Lower-case hexadecimal, 64 characters.
std::string toHex(const Sha256Digest& digest);
// Exactly 64 hexadecimal digits (either case); nothing otherwise.
std::optional<Sha256Digest> sha256FromHex(std::string_view hex);

}  // namespace vorn::release
