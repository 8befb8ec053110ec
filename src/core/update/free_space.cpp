// The free-space check before a group's download.
#include "core/update/free_space.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/os.h"
#include "core/update/change_detection.h"
#include "core/update/download.h"
#include "core/update/install_commit.h"
#include "core/update/messages.h"
#include "core/update/safe_join.h"

namespace vorn {

namespace {

// Sums saturate: sizes come from the server and may be absurd.
uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

}  // namespace

uint64_t SpaceNeed::total() const { return add(add(package, growth), temporaries); }

SpaceNeed spaceNeeded(const std::string& gameDir, const std::vector<FileMetadata>& files,
                      bool spooled) {
  SpaceNeed need;
  if (spooled) need.package = static_cast<uint64_t>(packageBound(files).limit);
  uint64_t replaced = 0;  // old bytes of the files that get new content
  uint64_t largestOld = 0;
  for (const FileMetadata& f : files) {
    const uint64_t size = f.Size > 0 ? static_cast<uint64_t>(f.Size) : 0;
    uint64_t old = 0;
    // A name the installation refuses fails it before anything is written.
    if (auto target = safeJoin(gameDir, f.Name)) {
      FileStatus st;
      if (statPath(*target, st) == 0 && !st.isDir) old = st.size;
    }
    if (size > old) need.growth = add(need.growth, size - old);
    replaced = add(replaced, old);
    largestOld = std::max(largestOld, old);
  }
  // An old file keeps its room until the checked new one replaces it, a
  // batch at a time: with the workers' files on their way when the package
  // is written whole first, with the one arriving otherwise.
  const uint64_t pending =
      spooled ? add(kCommitBatchBytes, mul(changeDetectionWorkers() + 1, largestOld))
              : add(kStreamBatchBytes, largestOld);
  need.temporaries = std::min(replaced, pending);
  return need;
}

SpaceNeed addDeltaSpace(SpaceNeed need, const std::vector<DeltaSpace>& files) {
  uint64_t peak = 0;
  for (const DeltaSpace& f : files) {
    if (f.size > f.old) need.growth = add(need.growth, f.size - f.old);
    // What the file grows by is counted once, in growth.
    peak = std::max(peak, add(std::min(f.size, f.old), f.chunks));
  }
  need.temporaries = std::max(need.temporaries, peak);
  return need;
}

Error checkFreeSpace(const std::string& gameDir, const SpaceNeed& need,
                     const FreeSpaceFunc& freeSpace) {
  std::optional<uint64_t> free = freeSpace ? freeSpace(gameDir) : std::nullopt;
  if (!free) {
    // A volume that keeps its figure to itself (some network shares) is not
    // a reason to refuse the update.
    logLine("free space of " + gameDir + " unknown: not checked");
    return {};
  }
  const uint64_t total = need.total();
  if (*free >= total) return {};
  auto human = [](uint64_t n) {
    return humanBytes(n > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n));
  };
  return Error(std::string(msg::kSpaceNeeded) + human(total) + msg::kSpaceFree + human(*free));
}

}  // namespace vorn
