// The installer's commit step: checked files wait in a batch, reach the disk
// together, then take their places in archive order. One sync of the whole
// file system per batch costs about what one file's sync does, where a sync
// per file costs the installation several times over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vorn {

// Content a batch holds at most before it is committed: the installer's
// temporary files beside the files they replace.
inline constexpr uint64_t kCommitBatchBytes = uint64_t{256} << 20;
// The same for a package installed as it arrives, whose batches are
// committed while the download goes on.
inline constexpr uint64_t kStreamBatchBytes = uint64_t{64} << 20;

// Up to this many files a batch syncs each of them rather than the whole file
// system.
inline constexpr size_t kSyncEachUpTo = 8;

class CommitBatch {
 public:
  // One entry waiting for its place.
  struct Item {
    size_t index = 0;     // the entry's position in the archive
    std::string name;     // the entry's name, for errors
    std::string target;   // where it goes
    std::string temp;     // checked content in a temporary file; empty: none
    bool synced = false;  // the temporary file is on the disk already
  };
  // Puts an item in its place; clears item.temp once it is moved there.
  using PlaceFunc = std::function<Error(Item&)>;

  // A batch is committed once it holds maxFiles items or maxBytes of content.
  explicit CommitBatch(size_t maxFiles = 1000, uint64_t maxBytes = kCommitBatchBytes)
      : maxFiles_(maxFiles), maxBytes_(maxBytes) {}
  CommitBatch(const CommitBatch&) = delete;
  CommitBatch& operator=(const CommitBatch&) = delete;
  // Temporary files that never took their place go.
  ~CommitBatch();

  // The folder where the temporary files are made: whether its whole file
  // system can be synced at once. When it cannot, the writers sync each file
  // themselves (side by side, so that the waits overlap) and add it synced.
  bool syncWholeFileSystemOf(const std::string& folder);

  void add(Item item, uint64_t bytes);
  bool full() const { return items_.size() >= maxFiles_ || bytes_ >= maxBytes_; }

  // Puts the batch's temporary files on the disk, then each item in its
  // place, in the order added. Stops at the first error and returns it: the
  // items before it stay placed, the temporary files of the others go. When
  // the file system cannot be synced at once, each file is synced instead.
  Error commit(const PlaceFunc& place);

 private:
  size_t maxFiles_;
  uint64_t maxBytes_;
  int fileSystem_ = -1;  // from openFileSystem, or -1
  std::vector<Item> items_;
  uint64_t bytes_ = 0;
};

}  // namespace vorn
