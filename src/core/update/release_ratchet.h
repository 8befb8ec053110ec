// What a client remembers of signed releases between runs, per user: for each
// key the highest serial it has accepted, and the keys that verified releases
// named as next keys (with the key that named them). A release is never
// taken when its serial is below what its key's family (the keys linked by
// naming each other) has already shown, so an old signed release cannot be
// replayed, not even one signed by a key that has since been rotated out.
//
// The file (beside the launcher's settings.json unless told otherwise):
//
//   {"format":1,"keys":[
//   {"key":"RW...","serial":12},
//   {"key":"RW...","serial":12,"named_by":"RW..."}
//   ]}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/release/minisign.h"

namespace vorn {

// Bounds on the file: it holds a few keys.
inline constexpr size_t kMaxRatchetBytes = 256 * 1024;
inline constexpr size_t kMaxRatchetKeys = 1024;

// The file's name in the per-user configuration folder.
inline constexpr const char* kReleaseStateName = "releases.json";

struct RatchetKey {
  release::PublicKey key;
  uint64_t serial = 0;  // highest serial accepted from a release this key signed or named
  std::optional<release::PublicKey> namedBy;  // none: not learned from a release
  bool operator==(const RatchetKey&) const = default;
};

class ReleaseRatchet {
 public:
  // The state in text; anything that is not a state file of ours reads as
  // an empty state (nothing seen yet).
  static ReleaseRatchet decode(std::string_view text);
  std::string encode() const;

  // The state in path; a missing file is an empty state. Only a file that
  // exists and cannot be read is an error.
  static Result<ReleaseRatchet> load(const std::string& path);
  // Writes the state to path durably: "<path>.tmp", synced, renamed over path.
  Error save(const std::string& path) const;

  // The keys a release may be signed with: the pinned ones and every key
  // that a release signed by a trusted key named, transitively.
  std::vector<release::PublicKey> trusted(const std::vector<release::PublicKey>& pinned) const;
  // The lowest serial a release signed by key may have.
  uint64_t floor(const release::PublicKey& key) const;
  // Records an accepted release: its serial for the key that signed it, and
  // its next keys as trusted from now on.
  void accept(const release::PublicKey& signer, uint64_t serial,
              const std::vector<release::PublicKey>& nextKeys);

  const std::vector<RatchetKey>& keys() const { return keys_; }

 private:
  RatchetKey* find(const release::PublicKey& key);
  const RatchetKey* find(const release::PublicKey& key) const;

  std::vector<RatchetKey> keys_;
};

}  // namespace vorn
