// SHA-256 through Windows' CNG (BCrypt), which uses the CPU's SHA extensions
// where it has them. One reusable hash object per hasher: finishing resets it.
// windows.h first: bcrypt.h relies on its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <climits>

#include "core/release/sha256.h"

namespace vorn::release {
namespace {

// The algorithm provider is opened once for the process and never closed.
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                    BCRYPT_HASH_REUSABLE_FLAG) < 0)
      return BCRYPT_ALG_HANDLE(nullptr);
    return h;
  }();
  return alg;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE alg = provider();
  state_->failed = !alg || BCryptCreateHash(alg, &state_->hash, nullptr, 0, nullptr, 0,
                                            BCRYPT_HASH_REUSABLE_FLAG) < 0;
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) {
  if (!state_ || state_->failed) return;
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));
  while (size > 0) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    if (BCryptHashData(state_->hash, p, n, 0) < 0) {
      state_->failed = true;
      return;
    }
    p += n;
    size -= n;
  }
}

Result<Sha256Digest> Sha256::finish() {
  if (!state_ || state_->failed) return Error("sha256: the crypto library failed");
  Sha256Digest d{};
  if (BCryptFinishHash(state_->hash, d.data(), static_cast<ULONG>(d.size()), 0) < 0) {
    state_->failed = true;
    return Error("sha256: the crypto library failed");
  }
  return d;
}

}  // namespace vorn::release
