// An HTTP client on libcurl. One client holds one connection pool, so later
// requests reuse idle connections of earlier ones. Every request carries a
// context: cancelling it ends the request or a body read in progress at
// once. The update run and the info fetch are two configurations of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/net/header_block.h"

namespace vorn {

// The defaults are the update run's settings; plain() gives the library's
// own. A zero time-out, keep-alive period or buffer size leaves that setting
// to the library.
struct HttpClientOptions {
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::seconds keepAlive{30};  // zero: no keep-alive probes
  // From the moment the request has been sent until the response headers
  // are in; zero: no limit.
  std::chrono::milliseconds responseHeaderTimeout{300000};
  // From the response headers on, the longest wait for the next byte of the
  // body before the request ends as timed out (the same kind of error as the
  // header wait); zero: no limit. A body that keeps coming, however slowly,
  // is never cut by it, and time the reader holds the body back does not count.
  std::chrono::milliseconds bodyStallTimeout{60000};
  std::chrono::seconds idleTimeout{90};
  long maxIdlePerHost = 4;  // zero: the library's pool size
  long readBufferSize = 262144;
  long writeBufferSize = 65536;
  // Offer every encoding the library can unpack and hand out the unpacked
  // body; when off, bodies are taken byte for byte.
  bool decompress = false;
  // Bodies are cut after this many (unpacked) bytes: reading ends there as
  // if the body had ended, and the rest is never fetched. Zero: no limit.
  uint64_t maxBodyBytes = 0;

  static HttpClientOptions plain() {
    HttpClientOptions o;
    o.connectTimeout = {};
    o.keepAlive = {};
    o.responseHeaderTimeout = {};
    o.bodyStallTimeout = {};
    o.idleTimeout = {};
    o.maxIdlePerHost = 0;
    o.readBufferSize = 0;
    o.writeBufferSize = 0;
    return o;
  }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with its length when method is not GET
};

class HttpEngine;
struct HttpTransfer;

// An answer whose headers have arrived; the body is read with read().
// Destroying it closes the body (and drops the connection if unread).
class HttpResponse {
 public:
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int status() const { return status_; }
  // The status line as received, without its line end ("HTTP/1.1 200 OK").
  const std::string& statusLine() const { return statusLine_; }
  // The stated body length, -1 when the answer states none.
  int64_t contentLength() const { return contentLength_; }
  // The first value of a header (name matched without regard to case), "" when absent.
  std::string header(const std::string& name) const;

  // Reads up to cap bytes of the body: the count read, 0 at the end of the
  // body, or the error that ended it (cut short, cancelled, ...).
  Result<size_t> read(char* buf, size_t cap);

 private:
  friend class HttpEngine;
  HttpResponse(std::shared_ptr<HttpEngine> engine, std::shared_ptr<HttpTransfer> t);

  std::shared_ptr<HttpEngine> engine_;
  std::shared_ptr<HttpTransfer> t_;
  int status_ = 0;
  std::string statusLine_;
  int64_t contentLength_ = -1;
  HeaderFields headers_;
};

using HttpResponsePtr = std::unique_ptr<HttpResponse>;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions opts = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the response headers. Redirects are
  // followed. Errors keep their kind: timeout for the connect and header
  // time-outs, a stalled body and expired deadlines, canceled for a cancelled context. A
  // failure of the library carries its short text as the cause.
  Result<HttpResponsePtr> send(const ContextPtr& ctx, HttpRequest req);
  Result<HttpResponsePtr> get(const ContextPtr& ctx, const std::string& url);

  // How many connections the client has opened so far.
  int64_t connectionsOpened() const;

 private:
  std::shared_ptr<HttpEngine> engine_;
};

}  // namespace vorn
