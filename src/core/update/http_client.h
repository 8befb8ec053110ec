// The HTTP client of an update run, on libcurl. One client holds one
// connection pool, so later requests of a run reuse idle connections of
// earlier ones. Every request carries a context: cancelling it ends the
// request or a body read in progress at once.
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

namespace vorn {

struct HttpClientOptions {
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::seconds keepAlive{30};
  // From the moment the request has been sent until the response headers are in.
  std::chrono::milliseconds responseHeaderTimeout{300000};
  std::chrono::seconds idleTimeout{90};
  long maxIdlePerHost = 4;
  long readBufferSize = 262144;
  long writeBufferSize = 65536;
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
  int64_t contentLength_ = -1;
  std::vector<std::pair<std::string, std::string>> headers_;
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
  // time-outs and expired deadlines, canceled for a cancelled context.
  Result<HttpResponsePtr> send(const ContextPtr& ctx, HttpRequest req);
  Result<HttpResponsePtr> get(const ContextPtr& ctx, const std::string& url);

  // How many connections the client has opened so far.
  int64_t connectionsOpened() const;

 private:
  std::shared_ptr<HttpEngine> engine_;
};

}  // namespace vorn
