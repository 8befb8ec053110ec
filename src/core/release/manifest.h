// The release manifest: one release of the game folder as a deterministic
// JSON document. It lists every file the update server's /check lists, in the
// same groups and order, with its SHA-256 beside the CRC-32:
//
//   {
//   "format":1,
//   "product":"ostrel",
//   "serial":12,
//   "created":1767225600,
//   "expires":1769817600,
//   "files":[
//   {"path":"Ostrel.exe","size":123,"crc32":305419896,"sha256":"9f86...","repeat":true,"group":0},
//   {"path":"data.pak","size":536870912,...,"group":1,"index":"5be1..."},
//   ...
//   ],
//   "next_keys":["RW..."],
//   "stores":["https://cdn.example.com/ostrel/store/","store/"]
//   }
//
// "group" numbers the groups of /check from 0 (groups without files are not
// counted), so files of one group are consecutive and the numbers rise by
// at most one. Times are seconds since 1970 (UTC). next_keys are keys that
// later releases may be signed with instead. "index" names a big file's chunk
// index by its SHA-256 and "stores" lists where chunk stores are, tried in
// order (see chunk_index.h); a relative reference is taken from the
// manifest's own URL. Both are left out when empty. The writer always gives the same
// bytes for the same manifest; the reader takes any JSON layout, ignores
// keys it does not know and refuses a format it does not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/release/minisign.h"
#include "core/release/sha256.h"

namespace vorn::release {

inline constexpr int kManifestFormat = 1;
// Bounds on a manifest from outside: a million files of long names fit.
inline constexpr size_t kMaxManifestBytes = size_t{512} << 20;
inline constexpr size_t kMaxManifestFiles = 1'000'000;
inline constexpr size_t kMaxManifestPath = 4096;
inline constexpr size_t kMaxNextKeys = 16;
inline constexpr size_t kMaxStores = 16;
inline constexpr size_t kMaxStoreUrl = 2048;

struct ManifestFile {
  std::string path;  // relative, "/" between elements
  uint64_t size = 0;
  uint32_t crc32 = 0;
  Sha256Digest sha256{};
  bool repeat = true;  // "yes" in /check: checked on every run
  uint32_t group = 0;
  std::optional<Sha256Digest> index;  // its chunk index, for a big file
  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string product;
  uint64_t serial = 0;
  int64_t created = 0;
  int64_t expires = 0;
  std::vector<ManifestFile> files;
  std::vector<PublicKey> nextKeys;
  std::vector<std::string> stores;  // URLs or relative references
  bool operator==(const Manifest&) const = default;
};

// A path a manifest may name: non-empty, valid UTF-8, relative, "/" between
// non-empty elements that are neither "." nor "..", no control characters,
// no "\" or ":".
bool validManifestPath(std::string_view path);

// A store's URL or relative reference: 1 to kMaxStoreUrl printable ASCII
// characters without spaces, quotes or backslashes, ending in "/".
bool validStoreUrl(std::string_view url);

// The rules both writer and reader hold: a valid product name, valid unique
// paths, groups numbered as described above, within the bounds.
Error checkManifest(const Manifest& m);

// The document's bytes, or why the manifest breaks the rules.
Result<std::string> writeManifest(const Manifest& m);

// Reads a manifest. Call it only on bytes whose signature has been verified.
Result<Manifest> parseManifest(std::string_view text);

}  // namespace vorn::release
