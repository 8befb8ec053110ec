// Big files of a signed release brought up to date from the chunk stores:
// the old file is cut as the release tool cut the new one, the chunks it
// already holds are taken from it, and only the others are downloaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/release/chunk_index.h"
#include "core/update/file_metadata.h"
#include "core/update/install_check.h"
#include "core/update/status.h"

namespace vorn {

class HttpClient;
class ChunkStores;

struct DeltaFile {
  FileMetadata record;  // as the run's list has it
  ExpectedFile want;    // size, CRC-32 and SHA-256 of the signed release
  release::Sha256Digest index;
};

// Where each chunk of one file comes from.
struct DeltaPlan {
  DeltaFile file;
  std::string target;
  release::ChunkIndex index;
  std::vector<int64_t> localOffset;  // per chunk: where the old file holds it; -1: the cache
  std::vector<size_t> fetch;         // chunks to download, one per distinct SHA-256
  uint64_t fetchBytes = 0;           // their bytes as the store keeps them
  uint64_t fetchSize = 0;            // their bytes once unpacked, as the cache keeps them
  uint64_t oldSize = 0;              // of the file in place; 0 when there is none
};

struct DeltaPlans {
  std::vector<DeltaPlan> plans;
  std::vector<std::string> fellBack;  // names to fetch in the package instead
  Error err;                          // set only when the run was cancelled
};

// Fetches each file's index and matches the old file's chunks against it.
// A file whose index no store gives, or that does not fit its index, falls
// back to the package. No chunk is downloaded here.
DeltaPlans planDelta(const ContextPtr& ctx, HttpClient& client, ChunkStores& stores,
                     const std::string& gameDir, const std::vector<DeltaFile>& files);

struct DeltaRun {
  std::vector<std::string> fellBack;  // files no store could complete, or that did not assemble
  Error err;                          // a failure that ends the run (cancelled, disk refused)
};

// Assembles each file in a temporary file while its missing chunks are
// downloaded (four at a time, in the order the file needs them, each
// verified and kept in the cache), checks it against the signed release and
// puts it in place; its chunks then leave the cache. "downloading" statuses
// count the chunk bytes received until the last one is in.
DeltaRun applyDelta(const ContextPtr& ctx, HttpClient& client, ChunkStores& stores,
                    const std::string& gameDir, const std::vector<DeltaPlan>& plans,
                    const std::string& label, const EmitFunc& emit);

}  // namespace vorn
