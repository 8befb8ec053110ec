#include "core/update/install_commit.h"

#include <fcntl.h>

#include <cerrno>

#include "core/base/os.h"
#include "core/base/unique_fd.h"

namespace vorn {

CommitBatch::~CommitBatch() {
  for (auto& item : items_) {
    if (!item.temp.empty()) removeFile(item.temp);
  }
  if (fileSystem_ >= 0) closeFd(fileSystem_);
}

bool CommitBatch::syncWholeFileSystemOf(const std::string& folder) {
  // Opened before any temporary file is written: a write-back failure among
  // them shows in the sync's result only for writes after the opening.
  if (fileSystem_ >= 0) closeFd(fileSystem_);
  fileSystem_ = openFileSystem(folder);
  return fileSystem_ >= 0;
}

void CommitBatch::add(Item item, uint64_t bytes) {
  items_.push_back(std::move(item));
  bytes_ += bytes;
}

Error CommitBatch::commit(const PlaceFunc& place) {
  std::vector<Item> items;
  items.swap(items_);
  bytes_ = 0;

  size_t unsynced = 0;
  for (const auto& item : items) unsynced += !item.temp.empty() && !item.synced;
  // Items from here on are not placed: the first whose file could not be synced.
  size_t reach = items.size();
  Error syncErr;
  // A sync of the whole file system also waits for everything else written
  // on it (another program's big copy): worth it for many files only.
  const bool few = unsynced <= kSyncEachUpTo;
  if (unsynced > 0 && (few || fileSystem_ < 0 || syncFileSystem(fileSystem_) != 0)) {
    // Few files, no sync of the whole file system, or it failed (a
    // write-back error anywhere on it, perhaps not ours): each file on its
    // own, which also names the file that did not reach the disk.
    for (size_t k = 0; k < items.size() && !syncErr; k++) {
      Item& item = items[k];
      if (item.temp.empty() || item.synced) continue;
      UniqueFd fd(openFile(item.temp, O_RDONLY));
      if (fd.get() < 0 || syncFileData(fd.get()) != 0) {
        syncErr = Error::wrap(item.name + ": ", pathError("fsync", item.temp, errno));
        reach = k;
      }
    }
  }

  Error err;
  for (size_t k = 0; k < items.size(); k++) {
    Item& item = items[k];
    if (!err && k < reach) err = place(item);
    if (!item.temp.empty()) removeFile(item.temp);
  }
  if (err) return err;
  return syncErr;
}

}  // namespace vorn
