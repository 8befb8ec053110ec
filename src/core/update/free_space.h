// The room a group's update takes on the game folder's volume, checked
// before any byte of it is fetched: a download that cannot end in an
// installation is better not started.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/update/file_metadata.h"

namespace vorn {

// Free bytes of the volume that holds a folder; nullopt when unknown.
using FreeSpaceFunc = std::function<std::optional<uint64_t>(const std::string& dir)>;

struct SpaceNeed {
  uint64_t package = 0;      // the package spooled in the game folder
  uint64_t growth = 0;       // new files, and files that grow, once in place
  uint64_t temporaries = 0;  // checked files waiting beside the ones they replace
  uint64_t total() const;
};

// What installing files into gameDir takes at its peak. spooled: the package
// is written to the game folder first (at the most it may take, as the
// download allows); otherwise files arrive one at a time and wait in
// smaller batches. Each file's old
// size is read from the disk: a replaced file's room comes back once the new
// one takes its place.
SpaceNeed spaceNeeded(const std::string& gameDir, const std::vector<FileMetadata>& files,
                      bool spooled);

// A big file assembled from chunks: its new size, the size of the file it
// replaces, and the bytes of the chunks downloaded for it, which wait in the
// game folder until the file is in place.
struct DeltaSpace {
  uint64_t size = 0;
  uint64_t old = 0;
  uint64_t chunks = 0;
};

// need with the files assembled from chunks added: their growth, and at the
// peak one file's new copy beside the old one with its chunks. Files are
// assembled one at a time, before the package is fetched.
SpaceNeed addDeltaSpace(SpaceNeed need, const std::vector<DeltaSpace>& files);

// An error naming the bytes needed and free when freeSpace reports less than
// need; none when there is enough, or when the volume cannot tell (the
// installation then meets a full disk as it always did).
Error checkFreeSpace(const std::string& gameDir, const SpaceNeed& need,
                     const FreeSpaceFunc& freeSpace);

}  // namespace vorn
