// Listing a game folder with the server's file index, then hashing each
// file with SHA-256 and CRC-32 in one pass; a big file is cut into chunks in
// that same pass.
#include "vorn-release/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/unique_fd.h"
#include "core/release/chunker.h"
#include "core/release/sha256.h"
#include "core/update/crc32.h"
#include "vorn-server/file_index.h"
#include "vorn-server/zip_stream.h"

namespace vorn::release_tool {
namespace {

struct Hashes {
  uint64_t size = 0;
  uint32_t crc = 0;
  release::Sha256Digest sha{};
  std::optional<release::Sha256Digest> index;
};

// Reads fd once: the whole file's hashes, and each chunk's as the chunker
// cuts it, into the store. buf holds at least two of the largest chunks, so
// the chunker always sees a whole one or the file's end.
Result<Hashes> chunkFile(int fd, const std::string& where, std::vector<char>& buf,
                         ChunkStore& store) {
  Hashes h;
  release::Sha256 sha, chunkSha;
  release::ChunkIndex index;
  auto* base = reinterpret_cast<uint8_t*>(buf.data());
  size_t start = 0, end = 0;
  bool eof = false;
  for (;;) {
    if (!eof && end - start < release::kChunkMax) {
      if (start > 0) {
        std::memmove(base, base + start, end - start);
        end -= start;
        start = 0;
      }
      ssize_t n = ::read(fd, base + end, buf.size() - end);
      if (n < 0) {
        if (errno == EINTR) continue;
        return pathError("read", where, errno);
      }
      if (n == 0) {
        eof = true;
      } else {
        sha.update(base + end, size_t(n));
        h.crc = crc32Update(h.crc, base + end, size_t(n));
        h.size += uint64_t(n);
        end += size_t(n);
      }
      continue;
    }
    if (start == end) break;
    size_t len = release::nextChunkLength({base + start, end - start}, eof);
    std::span<const uint8_t> chunk(base + start, len);
    chunkSha.update(chunk.data(), chunk.size());
    auto digest = chunkSha.finish();
    if (!digest) return digest.error();
    auto ref = store.put(chunk, crc32Update(0, chunk.data(), chunk.size()), *digest);
    if (!ref) return ref.error();
    index.chunks.push_back(*ref);
    start += len;
  }
  auto d = sha.finish();
  if (!d) return d.error();
  h.sha = *d;
  index.size = h.size;
  index.sha256 = h.sha;
  auto id = store.putIndex(index);
  if (!id) return Error::wrap(where + ": ", id.error());
  h.index = *id;
  return h;
}

Result<Hashes> hashFile(const std::string& root, const std::string& name, std::vector<char>& buf,
                        ChunkStore* store) {
  // openInside: the file must still be a regular file inside the root.
  auto opened = server::openInside(root, name);
  if (!opened) return opened.error();
  UniqueFd fd(*opened);
  if (store) return chunkFile(fd.get(), root + "/" + name, buf, *store);
  Hashes h;
  release::Sha256 sha;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", root + "/" + name, errno);
    }
    if (n == 0) break;
    sha.update(buf.data(), size_t(n));
    h.crc = crc32Update(h.crc, buf.data(), size_t(n));
    h.size += uint64_t(n);
  }
  auto d = sha.finish();
  if (!d) return d.error();
  h.sha = *d;
  return h;
}

}  // namespace

Result<std::vector<release::ListedFile>> scanFolder(
    const std::string& root, const std::string& groupsFile,
    const std::function<void(const std::string&)>& log, ChunkStore* store,
    std::vector<std::optional<release::Sha256Digest>>* indexes) {
  server::GroupRules rules = server::GroupRules::everything();
  if (!groupsFile.empty()) {
    auto loaded = server::GroupRules::load(groupsFile);
    if (!loaded) return loaded.error();
    rules = std::move(*loaded);
  }
  server::FileIndex index(root, std::move(rules), log);
  if (Error e = index.init()) return e;
  auto stats = index.scan(/*rehashAll=*/true);
  if (!stats) return stats.error();
  if (stats->retryNeeded) return Error("some files kept changing while the folder was listed");
  auto list = index.current();
  std::vector<release::ListedFile> out;
  out.reserve(list->files.size());
  if (indexes) indexes->assign(list->files.size(), std::nullopt);
  std::vector<char> buf(4 * release::kChunkMax);
  // The index numbers groups by the groups file; a release numbers them as
  // /check does, counting only groups that hold files.
  uint32_t group = 0;
  for (size_t i = 0; i < list->files.size(); i++) {
    const server::IndexedFile& f = list->files[i];
    if (i > 0 && f.group != list->files[i - 1].group) group++;
    bool big = store && f.item.size >= release::kChunkedFileMin;
    auto h = hashFile(index.realRoot(), f.item.name, buf, big ? store : nullptr);
    if (!h) return h.error();
    // The listing and the hashing read the file apart in time.
    if (h->size != f.item.size || h->crc != f.item.crc)
      return Error(f.item.name + ": changed while the folder was read; run again");
    out.push_back({f.item.name, h->size, h->crc, f.repeat, group, h->sha});
    if (indexes) (*indexes)[i] = h->index;
  }
  return out;
}

}  // namespace vorn::release_tool
