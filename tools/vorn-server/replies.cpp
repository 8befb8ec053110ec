// The server's answers: the shared list and info bodies, the package stream
// in bounded blocks, and the error replies.
#include <microhttpd.h>

#include <atomic>
#include <cstring>

#include "vorn-server/server_request.h"

namespace vorn::server {
namespace {

// Bytes handed to the engine per call while a package is sent; the engine
// keeps one such block per download, whatever the package's size. Blocks of
// all downloads together stay within kSendBudget; past it a download gets the
// smallest block, so their memory is at most kSendBudget + connections x
// kMinZipBlock (about 24 MiB at the default 512 connections) rather than
// growing by 128 KiB per client.
constexpr size_t kZipBlock = 128 * 1024;
constexpr size_t kMinZipBlock = 16 * 1024;
constexpr uint64_t kSendBudget = 16u << 20;

size_t takeBlock(std::atomic<uint64_t>& used) {
  for (size_t b = kZipBlock; b > kMinZipBlock; b /= 2) {
    uint64_t u = used.load();
    while (u + b <= kSendBudget)
      if (used.compare_exchange_weak(u, u + b)) return b;
  }
  used += kMinZipBlock;
  return kMinZipBlock;
}

// A shared, immutable body (the list, the info document) sent without copying.
struct SharedBody {
  std::shared_ptr<const void> owner;
  const std::string* text;
  ConnectionGuard::Conn* conn;  // progress for the minimum rate
};

ssize_t sharedBodyRead(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* b = static_cast<SharedBody*>(cls);
  if (pos >= b->text->size()) return MHD_CONTENT_READER_END_OF_STREAM;
  size_t n = std::min<size_t>(max, b->text->size() - static_cast<size_t>(pos));
  std::memcpy(buf, b->text->data() + pos, n);
  if (b->conn) b->conn->sent += n;
  return static_cast<ssize_t>(n);
}

void sharedBodyFree(void* cls) { delete static_cast<SharedBody*>(cls); }

struct ZipBody {
  std::unique_ptr<Package> package;
  ConnectionGuard::Conn* conn;
  std::shared_ptr<std::atomic<uint64_t>> sent;
  std::shared_ptr<std::string> failure;
  std::atomic<uint64_t>* sendBytes;  // the server's; outlives every response
  size_t block;
  ~ZipBody() { *sendBytes -= block; }
};

ssize_t zipBodyRead(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* z = static_cast<ZipBody*>(cls);
  auto r = z->package->read(pos, buf, max);
  if (!r) {
    *z->failure = r.error().text();
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  if (*r == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  if (z->conn) z->conn->sent += *r;
  z->sent->store(pos + *r);
  return static_cast<ssize_t>(*r);
}

void zipBodyFree(void* cls) { delete static_cast<ZipBody*>(cls); }

}  // namespace

bool reply(MHD_Connection* c, UpdateServer::Request& r, unsigned status, const std::string& body,
           bool close, const char* allow) {
  std::string text = body + "\n";
  MHD_Response* res =
      MHD_create_response_from_buffer(text.size(), text.data(), MHD_RESPMEM_MUST_COPY);
  if (!res) return false;
  MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  if (close) MHD_add_response_header(res, MHD_HTTP_HEADER_CONNECTION, "close");
  if (allow) MHD_add_response_header(res, MHD_HTTP_HEADER_ALLOW, allow);
  MHD_Result q = MHD_queue_response(c, status, res);
  MHD_destroy_response(res);
  r.status = static_cast<int>(status);
  r.answered = q == MHD_YES;
  return q == MHD_YES;
}

bool replyBuilding(MHD_Connection* c, UpdateServer::Request& r) {
  static const char text[] = "the file list is being built; try again shortly\n";
  MHD_Response* res = MHD_create_response_from_buffer(sizeof text - 1, const_cast<char*>(text),
                                                      MHD_RESPMEM_PERSISTENT);
  if (!res) return false;
  MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  MHD_add_response_header(res, MHD_HTTP_HEADER_RETRY_AFTER, "5");
  MHD_Result q = MHD_queue_response(c, MHD_HTTP_SERVICE_UNAVAILABLE, res);
  MHD_destroy_response(res);
  r.status = 503;
  r.answered = q == MHD_YES;
  return q == MHD_YES;
}

bool replyShared(MHD_Connection* c, UpdateServer::Request& r, std::shared_ptr<const void> owner,
                 const std::string* text, const char* type) {
  auto* b = new SharedBody{std::move(owner), text, r.conn};
  MHD_Response* res =
      MHD_create_response_from_callback(text->size(), 64 * 1024, sharedBodyRead, b, sharedBodyFree);
  if (!res) {
    delete b;
    return false;
  }
  MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_Result q = MHD_queue_response(c, MHD_HTTP_OK, res);
  MHD_destroy_response(res);
  r.status = 200;
  r.answered = q == MHD_YES;
  return q == MHD_YES;
}

MHD_Response* zipResponse(UpdateServer::Request& r, std::atomic<uint64_t>& sendBytes) {
  auto* body = new ZipBody{std::move(r.package), r.conn, r.sent, r.failure, &sendBytes,
                           takeBlock(sendBytes)};
  r.length = body->package->size();
  MHD_Response* res =
      MHD_create_response_from_callback(r.length, body->block, zipBodyRead, body, zipBodyFree);
  if (!res) {
    delete body;
    return nullptr;
  }
  MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, "application/zip");
  MHD_add_response_header(res, "X-Total-Size", std::to_string(r.totalSize).c_str());
  return res;
}

}  // namespace vorn::server
