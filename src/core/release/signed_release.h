// A signed release as a client takes it: the signature file is read and
// checked against the trusted keys before a byte of the manifest is parsed,
// then the trusted comment and the manifest must agree on product, serial
// and expiry, and the release must suit the client (its product, no older
// than what it already has, not expired).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/release/manifest.h"
#include "core/release/minisign.h"
#include "core/release/release_claim.h"

namespace vorn::release {

// The file names beside each other in a release folder and under the
// server's base URL.
inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kSignatureName = "manifest.json.minisig";

// Clocks disagree; a release counts as expired only this long after its expiry.
inline constexpr int64_t kExpiryGraceSeconds = 24 * 3600;

struct ReleasePolicy {
  std::string product;     // required product name; empty accepts any
  uint64_t minSerial = 0;  // the serial must be at least this
  int64_t now = 0;         // seconds since 1970; the expiry is checked against it
  int64_t graceSeconds = kExpiryGraceSeconds;
};

enum class ReleaseFault {
  none,
  badSignatureFile,  // the signature file is not one
  unknownKey,        // signed by a key that is not trusted
  badSignature,      // the signature does not match the manifest or its comment
  badManifest,       // signed, but malformed or disagreeing with its comment
  wrongProduct,
  rollback,  // serial below minSerial
  expired,
};

struct VerifiedRelease {
  Manifest manifest;
  ReleaseClaim claim;
  Signature signature;
  size_t keyIndex = 0;  // which of the trusted keys signed it
};

struct ReleaseVerdict {
  ReleaseFault fault = ReleaseFault::none;
  Error error;                             // set when fault is not none
  std::optional<VerifiedRelease> release;  // set when fault is none
  explicit operator bool() const { return fault == ReleaseFault::none; }
};

ReleaseVerdict verifyRelease(std::string_view manifestBytes, std::string_view signatureText,
                             const std::vector<PublicKey>& trusted, const ReleasePolicy& policy);

// Signs a manifest's bytes: the trusted comment carries its product, serial
// and expiry and the time of signing.
Result<std::string> signManifest(const SecretKey& key, const Manifest& manifest,
                                 std::string_view manifestBytes, int64_t now);

}  // namespace vorn::release
