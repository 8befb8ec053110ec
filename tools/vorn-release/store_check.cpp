// The store check of vorn-release verify.
#include "vorn-release/store_check.h"

#include <isa-l/igzip_lib.h>
#include <sys/stat.h>

#include <unordered_set>

#include "core/base/fs.h"
#include "core/release/chunk_index.h"
#include "core/release/chunker.h"
#include "core/update/crc32.h"

namespace vorn::release_tool {
namespace {

using release::ChunkRef;

// Reads a chunk back as the launcher would: an error text, or "" when it holds
// what the index says.
std::string chunkContentProblem(const std::string& path, const ChunkRef& c) {
  // The same size limit applies to raw and compressed chunks.
  auto stored = readWholeFile(path, release::kChunkMax);
  if (!stored) return stored.error().text();
  std::string plain;
  // A nonzero stored is the compressed length; zero means that the file holds the plain bytes.
  if (c.stored) {
    plain.resize(c.size);
    inflate_state s;
    isal_inflate_init(&s);
    s.next_in = reinterpret_cast<uint8_t*>(stored->data());
    s.avail_in = uint32_t(stored->size());
    s.next_out = reinterpret_cast<uint8_t*>(plain.data());
    // The inflater gets exactly the room the index promises, so a stream that expands further
    // fails instead of writing past plain.
    s.avail_out = c.size;
    s.crc_flag = ISAL_DEFLATE;
    // All three tests are needed. For a size of 1000, a stream yielding 990 bytes fails on
    // total_out, and one that yields 1000 but leaves 3 input bytes over fails on avail_in.
    if (isal_inflate_stateless(&s) != ISAL_DECOMP_OK || s.total_out != c.size || s.avail_in != 0)
      return "does not inflate to its size";
  } else {
    plain = std::move(*stored);
  }
  // Both checksums cover the inflated bytes. Raw Deflate carries no checksum of its own, so these
  // two tests are what proves the content.
  if (crc32Update(0, plain.data(), plain.size()) != c.crc32) return "CRC-32 differs";
  auto d = release::sha256(plain);
  if (!d || *d != c.sha256) return "SHA-256 differs";
  return "";
}

}  // namespace

StoreCheckCounts checkStore(const release::Manifest& m, const std::string& storeDir, bool full,
                            const std::function<void(const std::string&)>& report) {
  StoreCheckCounts n;
  // Counting and reporting go together, so problems equals the number of lines reported.
  auto problem = [&](const std::string& text) {
    n.problems++;
    report(text);
  };
  std::unordered_set<std::string> seen;  // a chunk shared by files is checked once
  for (const release::ManifestFile& f : m.files) {
    if (!f.index) continue;
    n.indexes++;
    std::string rel = release::chunkIndexPath(*f.index);
    std::string where = f.path + ": index " + rel;
    // Whichever step fails for an index, the loop moves on to the next file: without a valid index
    // its chunks are not known.
    auto text = readWholeFile(storeDir + "/" + rel, release::kMaxIndexBytes);
    if (!text) {
      problem(where + ": " + text.error().text());
      continue;
    }
    // The bytes are hashed before they are parsed, so only the index that the manifest names is
    // interpreted.
    auto digest = release::sha256(*text);
    if (!digest || *digest != *f.index) {
      problem(where + ": content does not match its name");
      continue;
    }
    auto index = release::parseChunkIndex(*text);
    if (!index) {
      problem(where + ": " + index.error().text());
      continue;
    }
    if (index->size != f.size || index->sha256 != f.sha256) {
      problem(where + ": describes another file (size or SHA-256 differs)");
      continue;
    }
    for (const ChunkRef& c : index->chunks) {
      std::string crel = release::chunkPath(c);
      // A problem in a shared chunk is reported once, under the first file that uses it, and
      // chunks counts distinct paths.
      if (!seen.insert(crel).second) continue;
      n.chunks++;
      std::string path = storeDir + "/" + crel;
      struct stat st {};
      // With stored 180000 and size 262144 the file must have 180000 bytes; with stored 0 it must
      // have 262144.
      uint64_t want = c.stored ? c.stored : c.size;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem(f.path + ": chunk " + crel + " is missing");
      } else if (uint64_t(st.st_size) != want) {
        problem(f.path + ": chunk " + crel + " has " + std::to_string(st.st_size) +
                " bytes, the index says " + std::to_string(want));
      } else if (full) {
        std::string why = chunkContentProblem(path, c);
        if (!why.empty()) problem(f.path + ": chunk " + crel + ": " + why);
      }
    }
  }
  return n;
}

}  // namespace vorn::release_tool
