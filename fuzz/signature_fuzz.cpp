// Feeds arbitrary bytes to the signature file reader, the trusted comment
// reader and the whole release check (the first half of the input is taken
// as the signature file, the rest as the manifest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/release/release_claim.h"
#include "core/release/signed_release.h"

using namespace vorn::release;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sig = parseSignature(text);
  if (sig) {
    // What was read writes back to a file that reads the same.
    auto back = parseSignature(signatureFile(*sig));
    if (!back || back->signature != sig->signature || back->trustedComment != sig->trustedComment ||
        back->untrustedComment != sig->untrustedComment || back->keyId != sig->keyId)
      std::abort();
    (void)parseReleaseClaim(sig->trustedComment);
  }
  (void)parsePublicKey(text);
  (void)parseSecretKey(text);
  // A fixed trusted key: a random input never verifies, and must fail cleanly.
  static const PublicKey key =
      *parsePublicKey("RWSYP/VAQ9D+l8Q5X19TpYkcPbq+R7aehTm/OQ9zEbUs18e/7YQi9z6j");
  size_t half = size / 2;
  ReleaseVerdict v =
      verifyRelease(text.substr(half), text.substr(0, half), {key}, {"ostrel", 0, 0});
  if (v) std::abort();
  return 0;
}
