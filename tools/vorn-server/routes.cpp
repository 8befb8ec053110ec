// The requests: reading the head, the routes of the small answers, and the
// body of a package request as it arrives.
#include <microhttpd.h>

#include <algorithm>
#include <charconv>

#include "vorn-server/log_text.h"
#include "vorn-server/release_files.h"
#include "vorn-server/request_head.h"
#include "vorn-server/server_request.h"

namespace vorn::server {
namespace {

struct HeaderList {
  std::vector<std::pair<std::string, std::string>> items;
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HeaderList*>(cls)->items.emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

}  // namespace

int UpdateServer::onRequest(MHD_Connection* c, const char* url, const char* method,
                            const char* version, const char* upload, size_t* uploadSize,
                            void** state) {
  auto* r = static_cast<Request*>(*state);
  if (!r) {
    r = new Request();
    *state = r;
    r->method = method ? method : "";
    r->url = originPath(url ? url : "");
    return firstCall(c, *r, version ? version : "");
  }
  return laterCall(c, *r, upload, uploadSize);
}

bool UpdateServer::firstCall(MHD_Connection* c, Request& r, std::string_view version) {
  // The head has arrived, the body (if any) has not.
  const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  r.conn = ci ? static_cast<ConnectionGuard::Conn*>(ci->socket_context) : nullptr;
  r.who = clientName(c, r.conn);

  HeaderList headers;
  MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &headers);
  BodyFraming framing = readFraming(headers.items);
  if (framing.conflict) return reply(c, r, 400, "conflicting request length", true);
  // Nothing here could decode such a body, and waiting for it would hold
  // the connection until the client gives up.
  if (framing.unknownCoding) return reply(c, r, 501, "transfer coding not supported", true);
  if (framing.unframed) return reply(c, r, 400, "body length cannot be determined", true);
  // HTTP/1.1 makes Host mandatory; a request without it is malformed.
  if (version == "HTTP/1.1" &&
      !MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))
    return reply(c, r, 400, "missing Host header", true);

  if (isZipPath(r.url) && r.method == "POST") {
    r.isZip = true;
    uint64_t declared = 0;
    const std::string& length = framing.length;
    auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
    // Refused before a byte of the body is read.
    if (framing.hasLength && ec == std::errc() && declared > kMaxRequestBody)
      return reply(c, r, 413, "request body over 16 MiB", true);
    if (framing.hasLength && ec == std::errc()) r.declared = declared;
  }
  // Everything else is answered once the request has fully arrived, which
  // keeps the connection usable for the next request.
  return true;
}

bool UpdateServer::isZipPath(std::string_view url) const {
  return url.size() == opt_.prefix.size() + 4 && url.substr(0, opt_.prefix.size()) == opt_.prefix &&
         url.substr(opt_.prefix.size()) == "/zip";
}

bool UpdateServer::route(MHD_Connection* c, Request& r) {
  const std::string& p = opt_.prefix;
  std::string_view path = r.url;
  bool underPrefix = path.substr(0, p.size()) == p;
  std::string_view rest = underPrefix ? path.substr(p.size()) : std::string_view();
  bool get = r.method == "GET" || r.method == "HEAD";
  if (underPrefix && rest == "/zip") {
    if (r.method != "POST") return reply(c, r, 405, "use POST", false, "POST");
    return false;  // not reached: POST /zip has its own path
  }
  if (underPrefix && rest == "/check") {
    if (!get) return reply(c, r, 405, "use GET", false, "GET, HEAD");
    auto list = index_->current();
    if (!list) return replyBuilding(c, r);
    const std::string* text = &list->json;
    return replyShared(c, r, list, text, "application/json");
  }
  if (underPrefix && rest == "/info") {
    if (!get) return reply(c, r, 405, "use GET", false, "GET, HEAD");
    auto doc = info_ ? info_->get() : nullptr;
    if (!doc) return reply(c, r, 404, "no info document");
    const std::string* text = doc.get();
    return replyShared(c, r, doc, text, "application/json");
  }
  if (underPrefix && release_ && (rest == "/manifest.json" || rest == "/manifest.json.minisig")) {
    if (!get) return reply(c, r, 405, "use GET", false, "GET, HEAD");
    return answerRelease(c, r, *release_, rest == "/manifest.json.minisig");
  }
  if (underPrefix && release_ && rest.substr(0, 7) == "/store/") {
    if (!get) return reply(c, r, 405, "use GET", false, "GET, HEAD");
    return answerStore(c, r, release_->dir() + "/store", rest.substr(7));
  }
  if (underPrefix && rest.substr(0, 9) == "/version/") {
    std::string_view tail = rest.substr(9);
    size_t slash = tail.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == tail.size() ||
        tail.find('/', slash + 1) != std::string_view::npos)
      return reply(c, r, 404, "not found");
    if (!get) return reply(c, r, 405, "use GET", false, "GET, HEAD");
    std::string id(tail.substr(0, slash)), ver(tail.substr(slash + 1));
    long v = 0;
    auto [ptr, ec] = std::from_chars(ver.data(), ver.data() + ver.size(), v);
    bool number = ec == std::errc() && ptr == ver.data() + ver.size();
    // The identifier is only recorded; nothing depends on it.
    log_(r.who + " version check: machine " + logQuoted(id, 40) + ", launcher " +
         logQuoted(ver, 20));
    if (!number) return reply(c, r, 400, "bad version");
    if (v < opt_.minVersion) return reply(c, r, 426, "launcher too old");
    return reply(c, r, 200, "ok");
  }
  return reply(c, r, 404, "not found");
}

bool UpdateServer::laterCall(MHD_Connection* c, Request& r, const char* upload,
                             size_t* uploadSize) {
  if (r.answered) {
    // Answered early (413, 400): the rest of the body is not read.
    if (*uploadSize > 0) return false;
    return true;
  }

  if (*uploadSize > 0) {
    if (r.bodySize + *uploadSize > kMaxRequestBody) {
      // Chunked bodies state no length; they are cut off as soon as they pass it.
      log_(r.who + " zip refused: request body over 16 MiB");
      r.status = 413;
      reply(c, r, 413, "request body over 16 MiB", true);
      return false;
    }
    r.bodySize += *uploadSize;
    if (r.isZip) {
      // All bodies held at once share one budget, so many large uploads
      // cannot add up to more memory than that. The budget counts what the
      // strings really hold: their capacity (up to twice the bytes received
      // under growth by doubling), and while one grows, old and new buffer.
      // A stated length is taken at once, so such a body never doubles.
      size_t need = r.body.size() + *uploadSize;
      if (need > r.body.capacity()) {
        size_t capacity = r.declared >= need
                              ? size_t(r.declared)
                              : std::min(std::max(need, 2 * r.body.capacity()), kMaxRequestBody);
        if (bodyBytes_.fetch_add(capacity) + capacity > kBodyBudget) {
          bodyBytes_ -= capacity;
          log_(r.who + " zip refused: too many large requests at once");
          r.status = 503;
          reply(c, r, 503, "busy; try again", true);
          return false;
        }
        r.body.reserve(capacity);
        bodyBytes_ -= r.held;
        r.held = capacity;
      }
      r.body.append(upload, *uploadSize);
    }
    *uploadSize = 0;
    return true;
  }
  if (!r.isZip) {
    bool ok = route(c, r);
    guard_->sending(r.conn);
    return ok;
  }
  return zipArrived(c, r);
}

}  // namespace vorn::server
