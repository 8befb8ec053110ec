// The chunk store's writer: isa-l's one-shot Deflate into a buffer one byte
// short of the chunk, so a chunk that does not shrink is stored as it is.
#include "vorn-release/chunk_store.h"

#include <isa-l/igzip_lib.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/release/chunker.h"
#include "vorn-release/durable_file.h"

namespace vorn::release_tool {
namespace {

using release::ChunkRef;

// The size of a regular file at path; -1 when there is none.
int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::string_view bytes(std::span<const uint8_t> s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

}  // namespace

ChunkStore::ChunkStore(std::string dir)
    : dir_(std::move(dir)), levelBuf_(ISAL_DEF_LVL1_DEFAULT), out_(release::kChunkMax) {}

Error ChunkStore::folder(const std::string& sub) {
  if (made_.count(sub)) return Error();
  // dir_, then each element of sub below it.
  std::vector<std::string> chain{dir_};
  for (size_t from = 0; from < sub.size();) {
    size_t to = sub.find('/', from);
    if (to == std::string::npos) to = sub.size();
    chain.push_back(chain.back() + "/" + sub.substr(from, to - from));
    from = to + 1;
  }
  for (const std::string& path : chain) {
    if (::mkdir(path.c_str(), 0755) == 0)
      touched_.insert(folderOf(path));  // a new folder's own name must last too
    else if (errno != EEXIST)
      return pathError("create", path, errno);
  }
  made_.insert(sub);
  return Error();
}

Result<ChunkRef> ChunkStore::put(std::span<const uint8_t> data, uint32_t crc,
                                 const release::Sha256Digest& sha) {
  if (data.empty() || data.size() > release::kChunkMax) return Error("chunk store: bad chunk size");
  ChunkRef ref;
  ref.size = uint32_t(data.size());
  ref.crc32 = crc;
  ref.sha256 = sha;
  counts_.chunks++;
  counts_.bytesIn += data.size();
  std::string raw = dir_ + "/" + release::chunkPath(ref);
  // Already stored by an earlier release or earlier in this one: the name
  // vouches for the content, the size for a whole file.
  if (fileSize(raw) == int64_t(ref.size)) return ref;
  int64_t packed = fileSize(raw + ".z");
  if (packed > 0 && packed < int64_t(ref.size)) {
    ref.stored = uint32_t(packed);
    return ref;
  }

  isal_zstream z;
  isal_deflate_stateless_init(&z);
  z.level = 1;
  z.level_buf = levelBuf_.data();
  z.level_buf_size = uint32_t(levelBuf_.size());
  z.gzip_flag = IGZIP_DEFLATE;
  z.flush = NO_FLUSH;
  z.end_of_stream = 1;
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = ref.size;
  z.next_out = out_.data();
  z.avail_out = ref.size - 1;
  int rc = isal_deflate_stateless(&z);
  if (rc == COMP_OK && z.total_out > 0 && z.total_out < ref.size) ref.stored = z.total_out;
  else if (rc != STATELESS_OVERFLOW) return Error("chunk store: compression failed");

  std::string path = dir_ + "/" + release::chunkPath(ref);
  std::string sub = folderOf(release::chunkPath(ref));
  if (Error e = folder(sub)) return e;
  std::string_view body = ref.stored ? std::string_view(reinterpret_cast<const char*>(out_.data()),
                                                        ref.stored)
                                     : bytes(data);
  if (Error e = replaceDurably(path, body, 0644)) return e;
  touched_.insert(dir_ + "/" + sub);
  counts_.chunksWritten++;
  counts_.bytesWritten += body.size();
  return ref;
}

Result<release::Sha256Digest> ChunkStore::putIndex(const release::ChunkIndex& index) {
  auto text = release::writeChunkIndex(index);
  if (!text) return text.error();
  auto digest = release::sha256(*text);
  if (!digest) return digest.error();
  counts_.indexes++;
  std::string rel = release::chunkIndexPath(*digest);
  std::string path = dir_ + "/" + rel;
  if (fileSize(path) == int64_t(text->size())) return digest;
  std::string sub = folderOf(rel);
  if (Error e = folder(sub)) return e;
  if (Error e = replaceDurably(path, *text, 0644)) return e;
  touched_.insert(dir_ + "/" + sub);
  counts_.indexesWritten++;
  return digest;
}

Error ChunkStore::sync() {
  // Deepest first: a folder's entry in its parent is synced after its own.
  for (auto it = touched_.rbegin(); it != touched_.rend(); ++it)
    if (Error e = syncFolder(*it)) return e;
  touched_.clear();
  return Error();
}

}  // namespace vorn::release_tool
