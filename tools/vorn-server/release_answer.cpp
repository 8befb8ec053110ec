// The release's two files over HTTP: the bytes held in memory, an ETag for
// revalidation, and cache times that keep a new signature from waiting long
// behind an old one.
#include <microhttpd.h>

#include <cstring>

#include "vorn-server/release_files.h"
#include "vorn-server/server_request.h"

namespace vorn::server {
namespace {

struct ReleaseBody {
  std::shared_ptr<const ReleaseSnapshot> snap;
  const std::string* text;
  ConnectionGuard::Conn* conn;
};

ssize_t releaseBodyRead(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* b = static_cast<ReleaseBody*>(cls);
  if (pos >= b->text->size()) return MHD_CONTENT_READER_END_OF_STREAM;
  size_t n = std::min<size_t>(max, b->text->size() - static_cast<size_t>(pos));
  std::memcpy(buf, b->text->data() + pos, n);
  if (b->conn) b->conn->sent += n;
  return static_cast<ssize_t>(n);
}

void releaseBodyFree(void* cls) { delete static_cast<ReleaseBody*>(cls); }

}  // namespace

bool answerRelease(MHD_Connection* c, UpdateServer::Request& r, const ReleaseFiles& files,
                   bool signature) {
  auto snap = files.current();
  if (!snap) return reply(c, r, 404, "no release");
  const std::string* text = signature ? &snap->signature : &snap->manifest;
  const std::string& tag = signature ? snap->signatureTag : snap->manifestTag;
  // The manifest is checked against its ETag on every use; the signature is
  // small and may be kept a minute.
  const char* cache = signature ? "public, max-age=60" : "no-cache";
  const char* match = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "If-None-Match");
  bool same = match && (std::strcmp(match, tag.c_str()) == 0 || std::strcmp(match, "*") == 0);
  MHD_Response* res;
  if (same) {
    res = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  } else {
    auto* b = new ReleaseBody{snap, text, r.conn};
    res = MHD_create_response_from_callback(text->size(), 64 * 1024, releaseBodyRead, b,
                                            releaseBodyFree);
    if (!res) delete b;
  }
  if (!res) return false;
  MHD_add_response_header(res, MHD_HTTP_HEADER_ETAG, tag.c_str());
  MHD_add_response_header(res, MHD_HTTP_HEADER_CACHE_CONTROL, cache);
  if (!same)
    MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE,
                            signature ? "text/plain; charset=utf-8" : "application/json");
  unsigned status = same ? MHD_HTTP_NOT_MODIFIED : MHD_HTTP_OK;
  MHD_Result q = MHD_queue_response(c, status, res);
  MHD_destroy_response(res);
  r.status = static_cast<int>(status);
  r.answered = q == MHD_YES;
  return q == MHD_YES;
}

}  // namespace vorn::server
