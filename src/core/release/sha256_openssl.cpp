// SHA-256 through OpenSSL's EVP interface, which picks the CPU's SHA
// extensions when it has them.
#include <openssl/evp.h>

#include "core/release/sha256.h"

namespace vorn::release {

// Keeps one OpenSSL digest context per hasher together with a failure flag. Since update() returns
// nothing, an error there is only remembered, and finish() reports it.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  bool failed = false;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  state_->failed = !state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) {
  // state_ is null once the hasher has been moved from.
  if (!state_ || state_->failed || size == 0) return;
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) state_->failed = true;
}

Result<Sha256Digest> Sha256::finish() {
  // Returns before the restart below, so a hasher that has failed stays failed.
  if (!state_ || state_->failed) return Error("sha256: the crypto library failed");
  Sha256Digest d{};
  unsigned int n = 0;
  bool ok = EVP_DigestFinal_ex(state_->ctx, d.data(), &n) == 1 && n == d.size();
  // Restarts for the next digest; a failure here does not spoil the one just computed.
  state_->failed = EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1;
  if (!ok) return Error("sha256: the crypto library failed");
  return d;
}

}  // namespace vorn::release
