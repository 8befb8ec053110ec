// The HTTP client: one libcurl engine thread with its connection
// pool, and the request and response objects callers use from their threads.
#include "core/net/http_client.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/net/http_engine.h"

namespace vorn {

HttpResponse::HttpResponse(std::shared_ptr<HttpEngine> engine, std::shared_ptr<HttpTransfer> t)
    : engine_(std::move(engine)), t_(std::move(t)) {}

HttpResponse::~HttpResponse() {
  bool finished;
  {
    std::lock_guard lk(t_->m);
    // Makes onWrite end the transfer at its next block. The cancel callback locks the same mutex,
    // so the lock is released before that callback is removed.
    t_->abandoned = true;
    finished = t_->finished;
  }
  if (t_->ctx) t_->ctx->removeCallback(t_->cancelId);
  if (!finished) engine_->submitRemove(t_);
}

std::string HttpResponse::header(const std::string& name) const {
  std::string want = asciiLower(name);
  for (const auto& [k, v] : headers_)
    if (asciiLower(k) == want) return v;
  return "";
}

Result<size_t> HttpResponse::read(char* buf, size_t cap) {
  HttpTransfer& t = *t_;
  std::unique_lock lk(t.m);
  if (cap == 0) return size_t{0};
  // onWrite wakes a reader only while this is set. The first wait is for any byte, an end or a
  // cancellation; the second briefly gathers a larger batch, but stops when the transfer pauses,
  // as no more bytes come then.
  t.readerWaiting = true;
  t.cv.wait(lk, [&] { return t.ring.size() > 0 || t.finished || t.cancelled; });
  if (!t.cancelled && !t.finished && !t.paused &&
      t.ring.size() < std::min(cap, HttpTransfer::kReadBatch)) {
    t.cv.wait_for(lk, HttpTransfer::kReadBatchWait, [&] {
      return t.ring.size() >= std::min(cap, HttpTransfer::kReadBatch) || t.finished ||
             t.cancelled || t.paused;
    });
  }
  t.readerWaiting = false;
  // Cancellation wins over bytes still in the ring, whereas a transfer's own error is returned
  // only after the ring is empty.
  if (t.cancelled) {
    lk.unlock();
    return t.requestError(t.ctx->err());
  }
  if (t.ring.size() == 0) {
    // finished
    if (t.err) return t.err;
    return size_t{0};
  }
  size_t n = t.ring.pop(buf, cap);
  bool resume = false;
  // Waiting until the ring is at most half full spares a pause and resume for every small read.
  if (t.paused && t.ring.size() <= HttpTransfer::kRingSize / 2) {
    t.paused = false;
    resume = true;
  }
  lk.unlock();
  if (resume) engine_->submitUnpause(t_);
  return n;
}

HttpClient::HttpClient(HttpClientOptions opts) : engine_(std::make_shared<HttpEngine>(opts)) {}
HttpClient::~HttpClient() = default;

Result<HttpResponsePtr> HttpClient::send(const ContextPtr& ctx, HttpRequest req) {
  // The shared pointer is passed along so that each response co-owns the engine and can outlive
  // this client.
  return engine_->send(engine_, ctx, std::move(req));
}

Result<HttpResponsePtr> HttpClient::get(const ContextPtr& ctx, const std::string& url) {
  HttpRequest req;
  req.url = url;
  return send(ctx, std::move(req));
}

int64_t HttpClient::connectionsOpened() const { return engine_->connectionsOpened(); }

}  // namespace vorn
