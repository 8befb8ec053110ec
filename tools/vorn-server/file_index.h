// The served file list: a scan of the root folder with CRC-32 and size per
// file, grouped by the groups rules, kept as an immutable snapshot that
// requests share while the next scan is built.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.h"
#include "vorn-server/groups_file.h"
#include "vorn-server/zip_stream.h"

namespace vorn::server {

struct IndexedFile {
  ZipItem item;  // name, size, crc, deflate, mtime
  bool repeat = true;
  size_t group = 0;
  // What the hash was computed from; a file whose metadata still matches and
  // that had settled before it was hashed keeps its hash on the next scan.
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool settled = false;
};

struct FileList {
  std::string root;                // the real folder these files were read from
  std::vector<IndexedFile> files;  // grouped, groups in order, names sorted in a group
  std::string json;                // the "/check" body
  uint64_t generation = 0;
  uint64_t totalBytes = 0;
  size_t groups = 0;
  const IndexedFile* find(std::string_view name) const;

  std::unordered_map<std::string_view, size_t> byName;
};

struct ScanStats {
  size_t files = 0, hashed = 0, reused = 0, unmatched = 0, skipped = 0;
  bool unsettled = false;    // some file was too fresh to trust its hash next time
  bool retryNeeded = false;  // some file kept changing and was left out
};

class FileIndex {
 public:
  using Log = std::function<void(const std::string&)>;
  FileIndex(std::string root, GroupRules rules, Log log);

  // Opens the root (it must be a folder) and resolves its real path.
  Error init();
  // Builds and publishes a new list. rehashAll ignores cached hashes and
  // resolves the root again: when it is a link that now names another folder
  // (a new release), the new list is built from that folder while requests
  // keep using the previous one, then takes its place in one step.
  // Scans never overlap; requests keep using the previous list meanwhile.
  Result<ScanStats> scan(bool rehashAll);
  // Lists of earlier releases (other folders) still served to launchers
  // whose file list came from them, newest first; at most keepReleases.
  std::vector<std::shared_ptr<const FileList>> earlier() const;
  void keepReleases(size_t n);
  std::shared_ptr<const FileList> current() const;
  void setRules(GroupRules rules);
  // Entries kept from an earlier run (see index_store.h), reused like those
  // of the previous scan when a file's metadata still matches; dev 0 is not
  // compared.
  void seed(std::unordered_map<std::string, IndexedFile> entries);
  // Called after a scan that hashed or dropped files, with the new list.
  void onChanged(std::function<void(const FileList&)> store);
  // Makes a scan in progress give up (server stopping).
  void cancel() { cancelled_ = true; }

  std::string realRoot() const;
  // Folders seen by the last scan (relative; "" is the root).
  std::vector<std::string> folders() const;

 private:
  // Takes each file the walk finds, in order: its name and placement.
  using Emit = std::function<void(std::string, GroupPlacement)>;
  void walk(const std::string& rel, std::vector<std::string>& dirs, ScanStats& stats,
            const GroupRules& rules, const Emit& emit);

  std::string root_, realRoot_;
  Log log_;
  std::unordered_map<std::string, IndexedFile> seed_;  // guarded by scanMu_
  std::function<void(const FileList&)> store_;
  std::atomic<bool> cancelled_{false};
  std::mutex scanMu_;      // one scan at a time; never taken by requests
  GroupRules rules_;       // guarded by scanMu_
  mutable std::mutex mu_;  // guards list_ and folders_ (pointer copies only)
  std::shared_ptr<const FileList> list_;
  std::vector<std::shared_ptr<const FileList>> earlier_;
  size_t keepReleases_ = 1;
  std::vector<std::string> folders_;
};

// Whether a name can be handed to launchers: valid UTF-8, no control
// characters, none of the characters that Windows paths reserve, no element
// that is a Windows device name ("CON", "aux.txt") or ends in a dot or space.
bool servableName(std::string_view name);

}  // namespace vorn::server
