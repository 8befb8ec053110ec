// Verifying a signed release before its manifest is read.
#include "core/release/signed_release.h"

namespace vorn::release {
namespace {

// Decides whether a client may take a release, and produces the signature file for a new one.
// Verification runs from signature form through key, signature, claim and manifest to the client's
// policy, and the first check that fails sets the fault. Signing builds its claim from the same
// manifest fields that verification later compares.
ReleaseVerdict refuse(ReleaseFault fault, Error e) {
  ReleaseVerdict v;
  v.fault = fault;
  v.error = std::move(e);
  return v;
}

}  // namespace

ReleaseVerdict verifyRelease(std::string_view manifestBytes, std::string_view signatureText,
                             const std::vector<PublicKey>& trusted, const ReleasePolicy& policy) {
  auto sig = parseSignature(signatureText);
  if (!sig) return refuse(ReleaseFault::badSignatureFile, sig.error());
  // Asked before verify(), whose error alone would not tell an unknown key from a signature that
  // does not match.
  if (!knowsKey(*sig, trusted))
    return refuse(ReleaseFault::unknownKey,
                  Error("release signed by an unknown key " + keyIdText(sig->keyId)));
  // Bounds the size before verify() has to go through all the bytes.
  if (manifestBytes.size() > kMaxManifestBytes)
    return refuse(ReleaseFault::badManifest, Error("manifest: too large"));
  auto index = verify(manifestBytes, *sig, trusted);
  if (!index) return refuse(ReleaseFault::badSignature, index.error());
  // From here on the bytes are the signer's own.
  auto claim = parseReleaseClaim(sig->trustedComment);
  if (!claim) return refuse(ReleaseFault::badManifest, claim.error());
  auto manifest = parseManifest(manifestBytes);
  if (!manifest) return refuse(ReleaseFault::badManifest, manifest.error());
  // The signature covers both texts but not their agreement, so a signer's mismatch is caught
  // here. The policy checks below can then use the claim alone.
  if (manifest->product != claim->product || manifest->serial != claim->serial ||
      manifest->expires != claim->expires)
    return refuse(ReleaseFault::badManifest,
                  Error("manifest: product, serial or expiry differ from the signed comment"));
  if (!policy.product.empty() && claim->product != policy.product)
    return refuse(ReleaseFault::wrongProduct, Error("release is for product \"" + claim->product +
                                                    "\", not \"" + policy.product + "\""));
  // An equal serial passes, so the current release can be verified again: minSerial 12 takes 12
  // and refuses 11.
  if (claim->serial < policy.minSerial)
    return refuse(ReleaseFault::rollback,
                  Error("release " + std::to_string(claim->serial) + " is older than release " +
                        std::to_string(policy.minSerial)));
  // With expires 1769817600 and a grace of 86400, the release is still taken at now 1769904000 and
  // refused one second later.
  if (claim->expires < policy.now - policy.graceSeconds)
    return refuse(ReleaseFault::expired, Error("release " + std::to_string(claim->serial) +
                                               " expired at " + std::to_string(claim->expires)));
  ReleaseVerdict v;
  // index points into trusted as passed in, so it means something only while the caller keeps that
  // order.
  v.release = VerifiedRelease{std::move(*manifest), std::move(*claim), std::move(*sig), *index};
  return v;
}

// manifest must be what manifestBytes parses to. This is not checked here, and verifyRelease()
// refuses the result if product, serial or expiry differ.
Result<std::string> signManifest(const SecretKey& key, const Manifest& manifest,
                                 std::string_view manifestBytes, int64_t now) {
  ReleaseClaim claim{now, manifest.product, manifest.serial, manifest.expires};
  // The last argument is the untrusted comment, which neither signature covers; it is only there
  // for people to read.
  auto sig = sign(key, manifestBytes, formatReleaseClaim(claim),
                  "vorn-release " + manifest.product + " serial " +
                      std::to_string(manifest.serial) + " key " + keyIdText(key.id));
  if (!sig) return sig.error();
  return signatureFile(*sig);
}

}  // namespace vorn::release
