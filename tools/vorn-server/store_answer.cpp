// The release's chunk store over HTTP (--release=DIR serves DIR/store/):
// files that never change, sent with a year's cache time and their digest as
// ETag, read from disk block by block so memory stays bounded.
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/release/chunk_index.h"
#include "core/release/chunker.h"
#include "vorn-server/store_path.h"
#include "vorn-server/server_request.h"

namespace vorn::server {
namespace {

bool lowerHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct StoreBody {
  int fd;
  uint64_t size;
  ConnectionGuard::Conn* conn;
  ~StoreBody() { ::close(fd); }
};

ssize_t storeBodyRead(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* b = static_cast<StoreBody*>(cls);
  if (pos >= b->size) return MHD_CONTENT_READER_END_OF_STREAM;
  size_t want = size_t(std::min<uint64_t>(max, b->size - pos));
  ssize_t n;
  do n = ::pread(b->fd, buf, want, off_t(pos));
  while (n < 0 && errno == EINTR);
  // The file shrank or failed under us: the client sees a cut answer.
  if (n <= 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (b->conn) b->conn->sent += uint64_t(n);
  return n;
}

void storeBodyFree(void* cls) { delete static_cast<StoreBody*>(cls); }

}  // namespace

std::optional<StorePath> parseStorePath(std::string_view rest) {
  StorePath p;
  std::string_view name;
  if (rest.substr(0, 6) == "index/") {
    p.index = true;
    name = rest.substr(6);
  } else if (rest.substr(0, 7) == "chunks/") {
    name = rest.substr(7);
  } else {
    return std::nullopt;
  }
  // "xx/" then 64 hex digits whose first two are xx, then the suffix.
  if (name.size() < 3 + 64 || name[2] != '/') return std::nullopt;
  std::string_view hex = name.substr(3, 64), suffix = name.substr(3 + 64);
  if (!lowerHex(hex) || name.substr(0, 2) != hex.substr(0, 2)) return std::nullopt;
  if (p.index ? suffix != ".json" : !(suffix.empty() || suffix == ".z")) return std::nullopt;
  p.compressed = suffix == ".z";
  p.hex = std::string(hex);
  p.path = std::string(p.index ? "index/" : "chunks/") + p.hex.substr(0, 2) + "/" + p.hex +
           std::string(suffix);
  return p;
}

bool answerStore(MHD_Connection* c, UpdateServer::Request& r, const std::string& storeDir,
                 std::string_view rest) {
  auto p = parseStorePath(rest);
  if (!p) return reply(c, r, 404, "not found");
  // No link is followed: the store holds plain files only.
  std::string path = storeDir + "/" + p->path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return reply(c, r, 404, "not found");
  struct stat st {};
  uint64_t limit = p->index ? release::kMaxIndexBytes : release::kChunkMax;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > limit) {
    ::close(fd);
    return reply(c, r, 404, "not found");
  }
  // Names are digests of the content: the same name always holds the same bytes.
  std::string tag = "\"" + p->hex + (p->compressed ? ".z\"" : "\"");
  const char* match = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "If-None-Match");
  bool same = match && (tag == match || std::string_view(match) == "*");
  MHD_Response* res;
  if (same) {
    ::close(fd);
    res = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  } else {
    auto* b = new StoreBody{fd, uint64_t(st.st_size), r.conn};
    res = MHD_create_response_from_callback(b->size, 64 * 1024, storeBodyRead, b, storeBodyFree);
    if (!res) delete b;
  }
  if (!res) return false;
  MHD_add_response_header(res, MHD_HTTP_HEADER_ETAG, tag.c_str());
  MHD_add_response_header(res, MHD_HTTP_HEADER_CACHE_CONTROL, "public, max-age=31536000, immutable");
  if (!same)
    MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE,
                            p->index ? "application/json" : "application/octet-stream");
  unsigned status = same ? MHD_HTTP_NOT_MODIFIED : MHD_HTTP_OK;
  MHD_Result q = MHD_queue_response(c, status, res);
  MHD_destroy_response(res);
  r.status = int(status);
  r.answered = q == MHD_YES;
  return q == MHD_YES;
}

}  // namespace vorn::server
