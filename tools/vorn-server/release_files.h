// A signed release served beside the game (--release=DIR): the manifest and
// its signature as they lie in DIR, held as immutable bytes with their ETag
// and re-read on SIGHUP. The server holds no key and vouches for nothing; it
// only compares the game folder with the manifest, at start and after every
// scan, and logs each difference so the operator sees a folder that drifted
// from what was signed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/error.h"
#include "core/release/manifest.h"
#include "vorn-server/file_index.h"

namespace vorn::server {

struct ReleaseSnapshot {
  std::string manifest, signature;
  std::string manifestTag, signatureTag;    // strong ETags, quoted
  std::optional<release::Manifest> parsed;  // for the comparison only; unverified
};

class ReleaseFiles {
 public:
  using Log = std::function<void(const std::string&)>;
  ReleaseFiles(std::string dir, Log log);
  ~ReleaseFiles();
  ReleaseFiles(const ReleaseFiles&) = delete;
  ReleaseFiles& operator=(const ReleaseFiles&) = delete;

  // Reads both files; an error when either is missing or unreadable.
  Error load();
  // SIGHUP: reads them again; on failure the previous pair stays served.
  void reload();
  std::shared_ptr<const ReleaseSnapshot> current() const;
  const std::string& dir() const { return dir_; }

  // Compares every new file list of index with the manifest (the current
  // one now, then each new generation) until the object goes.
  void watch(FileIndex& index);

 private:
  void compare(const FileList& list, const ReleaseSnapshot& snap);
  void loop();

  std::string dir_;
  Log log_;
  mutable std::mutex mu_;  // guards snap_ and the fields below (pointer copies only)
  std::shared_ptr<const ReleaseSnapshot> snap_;
  FileIndex* index_ = nullptr;
  uint64_t comparedGeneration_ = 0;
  const ReleaseSnapshot* comparedSnap_ = nullptr;
  bool stop_ = false;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace vorn::server
