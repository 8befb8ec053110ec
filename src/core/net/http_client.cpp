// The HTTP client: one libcurl engine thread with its connection
// pool, and the request and response objects callers use from their threads.
#include "core/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/base/text.h"
#include "core/net/byte_ring.h"

namespace vorn {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes that the transfer may hold for a reader that is busy elsewhere;
// beyond that the connection is paused until the reader catches up.
constexpr size_t kRingSize = 512 * 1024;
// A read that finds fewer bytes than this waits a moment for more, so that
// the reader is not woken for every small piece the network hands over.
constexpr size_t kReadBatch = 64 * 1024;
constexpr auto kReadBatchWait = std::chrono::milliseconds(5);

const char* envFirst(const char* a, const char* b) {
  const char* v = std::getenv(a);
  if (v && *v) return v;
  v = std::getenv(b);
  if (v && *v) return v;
  return nullptr;
}

// "scheme://host:port" of a URL: what the connection pool keeps apart.
std::string hostKey(const char* url) {
  std::string key = url ? url : "";
  CURLU* u = curl_url();
  if (!u) return key;
  if (curl_url_set(u, CURLUPART_URL, key.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host) key = asciiLower(scheme) + "://" + asciiLower(host) + ":" + (port ? port : "");
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return key;
}

}  // namespace

// Shared by the caller's thread (send, read) and the engine's thread
// (callbacks). Fields under "m" are guarded by it; the rest belong to the
// engine's thread once the transfer has been handed over.
struct HttpTransfer {
  std::mutex m;
  std::condition_variable cv;
  bool headersDone = false;
  bool answered = false;  // the final answer's headers arrived (not made up at the end)
  bool finished = false;
  bool cancelled = false;  // the request's context ended
  bool abandoned = false;  // the caller closed the response
  bool readerWaiting = false;
  bool paused = false;
  Error err;  // why the transfer failed, once finished
  int status = 0;
  std::string statusLine;
  int64_t contentLength = -1;
  HeaderFields headers;
  ByteRing ring{kRingSize};

  // Engine-thread side.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string method, url, body;
  size_t bodyPos = 0;
  std::optional<Clock::time_point> sentAt;
  std::vector<std::string> hops;  // hosts the transfer went to, redirects included
  HeaderBlock block;              // of the answer now arriving
  int blockStatus = 0;
  uint64_t maxBody = 0;    // zero: no limit
  uint64_t delivered = 0;  // body bytes handed to the ring so far
  bool cut = false;        // stopped at the body limit, which is no failure
  char errbuf[CURL_ERROR_SIZE] = {};

  ContextPtr ctx;
  int cancelId = 0;

  ~HttpTransfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
  }

  Error requestError(const std::string& why, ErrorKind kind = ErrorKind::generic) const {
    return Error(method + " " + url + ": " + why, kind);
  }
  Error requestError(const Error& cause) const {
    return Error::wrap(method + " " + url + ": ", cause);
  }
  // The library's detailed text, with its short text kept as the cause.
  Error transferError(CURLcode code) const {
    ErrorKind kind = code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timeout : ErrorKind::generic;
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(code);
    return Error::withCause(method + " " + url + ": " + why, Error(curl_easy_strerror(code), kind));
  }
};

class HttpEngine {
 public:
  explicit HttpEngine(HttpClientOptions opts) : opts_(opts) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    noteHosts({});
    io_ = std::thread([this] { loop(); });
  }

  ~HttpEngine() {
    {
      std::lock_guard lk(m_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    io_.join();
    for (auto& [easy, t] : active_) curl_multi_remove_handle(multi_, easy);
    active_.clear();
    curl_multi_cleanup(multi_);
  }

  const HttpClientOptions& options() const { return opts_; }
  int64_t connectionsOpened() const { return connects_.load(); }

  Result<HttpResponsePtr> send(const std::shared_ptr<HttpEngine>& self, const ContextPtr& ctxIn,
                               HttpRequest req);

  void submitRemove(const std::shared_ptr<HttpTransfer>& t) { submit(Command{Command::remove, t}); }
  void submitUnpause(const std::shared_ptr<HttpTransfer>& t) {
    submit(Command{Command::unpause, t});
  }

 private:
  struct Command {
    enum Kind { add, remove, unpause } kind;
    std::shared_ptr<HttpTransfer> t;
  };

  void submit(Command c) {
    {
      std::lock_guard lk(m_);
      commands_.push_back(std::move(c));
    }
    curl_multi_wakeup(multi_);
  }

  Error configure(HttpTransfer& t, const HttpRequest& req);
  void loop();
  void noteHosts(const std::vector<std::string>& seen);
  void finish(const std::shared_ptr<HttpTransfer>& t, Error err);
  void detach(CURL* easy);

  static size_t onHeader(char* data, size_t size, size_t n, void* userp);
  static size_t onWrite(char* data, size_t size, size_t n, void* userp);
  static size_t onRead(char* buf, size_t size, size_t n, void* userp);
  static int onSeek(void* userp, curl_off_t offset, int origin);
  static int onPrereq(void* userp, char*, char*, int, int);

  HttpClientOptions opts_;
  CURLM* multi_ = nullptr;
  std::thread io_;
  std::mutex m_;
  std::vector<Command> commands_;
  bool stop_ = false;
  std::map<CURL*, std::shared_ptr<HttpTransfer>> active_;  // engine thread only
  std::set<std::string> hosts_;                              // engine thread only
  std::atomic<int64_t> connects_{0};
};

Error HttpEngine::configure(HttpTransfer& t, const HttpRequest& req) {
  CURL* e = curl_easy_init();
  if (!e) return t.requestError("cannot create a transfer");
  t.easy = e;
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  if (opts_.connectTimeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.connectTimeout.count()));
  if (opts_.keepAlive.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(opts_.keepAlive.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(opts_.keepAlive.count()));
  }
  if (opts_.idleTimeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(opts_.idleTimeout.count()));
  if (opts_.readBufferSize > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, opts_.readBufferSize);
  if (opts_.writeBufferSize > 0)
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, opts_.writeBufferSize);
  curl_easy_setopt(e, CURLOPT_USERAGENT, (std::string("libcurl/") + LIBCURL_VERSION).c_str());
  if (opts_.decompress) {
    // "" offers every encoding the library can unpack, and unpacks it.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  } else {
    // Bodies are taken byte for byte: no Accept-Encoding is offered (the
    // default), and no transfer decoding beyond chunked.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  t.maxBody = opts_.maxBodyBytes;

  // Proxy from the environment, upper or lower case, as HTTP_PROXY,
  // HTTPS_PROXY and NO_PROXY are usually honoured; loopback is never proxied.
  bool https = req.url.rfind("https:", 0) == 0 || req.url.rfind("HTTPS:", 0) == 0;
  const char* proxy =
      https ? envFirst("HTTPS_PROXY", "https_proxy") : envFirst("HTTP_PROXY", "http_proxy");
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy : "");
  if (proxy) {
    std::string noProxy = "localhost,127.0.0.0/8,::1";
    if (const char* np = envFirst("NO_PROXY", "no_proxy"))
      noProxy = std::string(np) + "," + noProxy;
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
  }

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpEngine::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpEngine::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &HttpEngine::onPrereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

  // Drop the headers that libcurl would add on its own account.
  t.headerList = curl_slist_append(t.headerList, "Accept:");
  t.headerList = curl_slist_append(t.headerList, "Expect:");
  for (const auto& [k, v] : req.headers)
    t.headerList = curl_slist_append(t.headerList, (k + ": " + v).c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    t.body = req.body;
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &HttpEngine::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &HttpEngine::onSeek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  return Error();
}

// libcurl keeps one pool of idle connections for all hosts and closes the
// oldest when it is full. So that every host keeps its own maxIdlePerHost,
// the pool has room for that many per host this client has talked to, plus
// one host more for a redirect to a new host that is not yet counted. A host
// can hold more only with more requests to it at once than an update run
// ever makes.
void HttpEngine::noteHosts(const std::vector<std::string>& seen) {
  if (opts_.maxIdlePerHost <= 0) return;
  size_t before = hosts_.size();
  hosts_.insert(seen.begin(), seen.end());
  if (before == hosts_.size() && before > 0) return;
  long room = opts_.maxIdlePerHost * static_cast<long>(hosts_.size() + 1);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, room);
}

int HttpEngine::onPrereq(void* userp, char*, char*, int, int) {
  auto* t = static_cast<HttpTransfer*>(userp);
  char* effective = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
  t->hops.push_back(hostKey(effective));
  // The header wait starts once the request is out; a request with a body
  // is out when its last byte has been handed over (onRead).
  char* method = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_METHOD, &method);
  bool hasBody = method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0 &&
                 !t->body.empty();
  if (hasBody)
    t->sentAt.reset();
  else
    t->sentAt = Clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t HttpEngine::onRead(char* buf, size_t size, size_t n, void* userp) {
  auto* t = static_cast<HttpTransfer*>(userp);
  size_t k = std::min(size * n, t->body.size() - t->bodyPos);
  std::memcpy(buf, t->body.data() + t->bodyPos, k);
  t->bodyPos += k;
  if (t->bodyPos == t->body.size() && !t->sentAt) t->sentAt = Clock::now();
  return k;
}

int HttpEngine::onSeek(void* userp, curl_off_t offset, int origin) {
  auto* t = static_cast<HttpTransfer*>(userp);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > t->body.size())
    return CURL_SEEKFUNC_CANTSEEK;
  t->bodyPos = static_cast<size_t>(offset);
  t->sentAt.reset();
  return CURL_SEEKFUNC_OK;
}

size_t HttpEngine::onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<HttpTransfer*>(userp);
  size_t len = size * n;
  {
    std::lock_guard lk(t->m);
    if (t->headersDone) return len;  // trailers
  }
  switch (t->block.take(std::string_view(data, len))) {
    case HeaderBlock::Line::status: {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      t->blockStatus = static_cast<int>(code);
      break;
    }
    case HeaderBlock::Line::end: {
      int code = t->blockStatus;
      // Interim answers and redirects that will be followed are not the answer.
      if (code / 100 == 1 || (code / 100 == 3 && t->block.hasLocation())) break;
      curl_off_t cl = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
      std::lock_guard lk(t->m);
      t->headersDone = true;
      t->answered = true;
      t->status = code;
      t->statusLine = t->block.statusLine();
      t->contentLength = cl;
      t->headers = t->block.fields();
      t->cv.notify_all();
      break;
    }
    case HeaderBlock::Line::field:
    case HeaderBlock::Line::other:
      break;
  }
  return len;
}

size_t HttpEngine::onWrite(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<HttpTransfer*>(userp);
  size_t len = size * n;
  std::lock_guard lk(t->m);
  if (t->abandoned || t->cancelled) return 0;  // ends the transfer
  size_t take = len;
  if (t->maxBody > 0 && t->maxBody - t->delivered < len)
    take = static_cast<size_t>(t->maxBody - t->delivered);
  // A paused write is offered again whole once the transfer goes on.
  if (!t->ring.push(data, take)) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->delivered += take;
  if (t->readerWaiting) t->cv.notify_all();
  if (take < len) {
    t->cut = true;
    return 0;  // ends the transfer, which the loop takes for the body's end
  }
  return len;
}

void HttpEngine::detach(CURL* easy) {
  curl_multi_remove_handle(multi_, easy);
  active_.erase(easy);
}

void HttpEngine::finish(const std::shared_ptr<HttpTransfer>& t, Error err) {
  std::lock_guard lk(t->m);
  t->finished = true;
  t->err = std::move(err);
  if (!t->headersDone) {
    // Ended without a final answer of its own (for instance a redirect that
    // was not followed): the last answer seen stands.
    t->headersDone = true;
    t->status = t->blockStatus;
    t->statusLine = t->block.statusLine();
    t->headers = t->block.fields();
    curl_off_t cl = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    t->contentLength = cl;
  }
  t->cv.notify_all();
}

void HttpEngine::loop() {
  for (;;) {
    std::vector<Command> cmds;
    {
      std::lock_guard lk(m_);
      if (stop_) return;
      cmds.swap(commands_);
    }
    for (auto& c : cmds) {
      switch (c.kind) {
        case Command::add:
          if (curl_multi_add_handle(multi_, c.t->easy) == CURLM_OK) {
            active_[c.t->easy] = c.t;
            noteHosts({hostKey(c.t->url.c_str())});
          } else {
            finish(c.t, c.t->requestError("cannot start the transfer"));
          }
          break;
        case Command::remove:
          if (active_.count(c.t->easy)) detach(c.t->easy);
          break;
        case Command::unpause:
          if (active_.count(c.t->easy)) curl_easy_pause(c.t->easy, CURLPAUSE_CONT);
          break;
      }
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      auto t = it->second;
      noteHosts(t->hops);
      t->hops.clear();
      long opened = 0;
      curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened);
      connects_ += opened;
      detach(easy);
      Error err;
      if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t->cut)) err = t->transferError(code);
      finish(t, std::move(err));
    }

    for (auto& [easy, t] : active_) {
      noteHosts(t->hops);
      t->hops.clear();
    }

    // The wait for response headers is ours to measure.
    auto now = Clock::now();
    auto wait = std::chrono::milliseconds(1000);
    std::vector<std::shared_ptr<HttpTransfer>> expired;
    for (auto& [easy, t] : active_) {
      if (!t->sentAt || opts_.responseHeaderTimeout.count() <= 0) continue;
      {
        std::lock_guard lk(t->m);
        if (t->headersDone) continue;
      }
      auto deadline = *t->sentAt + opts_.responseHeaderTimeout;
      if (now >= deadline) {
        expired.push_back(t);
      } else {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                    std::chrono::milliseconds(1);
        wait = std::min(wait, left);
      }
    }
    for (auto& t : expired) {
      detach(t->easy);
      finish(t, t->requestError("timeout awaiting response headers", ErrorKind::timeout));
    }

    long curlWait = -1;
    curl_multi_timeout(multi_, &curlWait);
    int ms = static_cast<int>(wait.count());
    if (curlWait >= 0 && curlWait < ms) ms = static_cast<int>(curlWait);
    if (ms > 0) curl_multi_poll(multi_, nullptr, 0, ms, nullptr);
  }
}

Result<HttpResponsePtr> HttpEngine::send(const std::shared_ptr<HttpEngine>& self,
                                         const ContextPtr& ctxIn, HttpRequest req) {
  ContextPtr ctx = ctxIn ? ctxIn : Context::background();
  auto t = std::make_shared<HttpTransfer>();
  t->method = req.method;
  t->url = req.url;
  if (ctx->cancelled()) return t->requestError(ctx->err());
  if (Error e = configure(*t, req)) return e;

  std::weak_ptr<HttpTransfer> weak = t;
  t->ctx = ctx;
  t->cancelId = ctx->onCancel([weak] {
    if (auto tt = weak.lock()) {
      std::lock_guard lk(tt->m);
      tt->cancelled = true;
      tt->cv.notify_all();
    }
  });
  submit(Command{Command::add, t});

  std::unique_lock lk(t->m);
  t->cv.wait(lk, [&] { return t->headersDone || t->finished || t->cancelled; });
  if (t->cancelled) {
    t->abandoned = true;
    lk.unlock();
    ctx->removeCallback(t->cancelId);
    submitRemove(t);
    return t->requestError(ctx->err());
  }
  // A transfer that failed after its answer arrived (a body cut short) is
  // still answered; the failure reaches the caller on reading, whichever
  // finished first on the engine's thread.
  if (t->finished && t->err && !t->answered) {
    Error e = t->err;
    lk.unlock();
    ctx->removeCallback(t->cancelId);
    return e;
  }
  HttpResponsePtr resp(new HttpResponse(self, t));
  resp->status_ = t->status;
  resp->statusLine_ = t->statusLine;
  resp->contentLength_ = t->contentLength;
  resp->headers_ = t->headers;
  return resp;
}

HttpResponse::HttpResponse(std::shared_ptr<HttpEngine> engine, std::shared_ptr<HttpTransfer> t)
    : engine_(std::move(engine)), t_(std::move(t)) {}

HttpResponse::~HttpResponse() {
  bool finished;
  {
    std::lock_guard lk(t_->m);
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
  t.readerWaiting = true;
  t.cv.wait(lk, [&] { return t.ring.size() > 0 || t.finished || t.cancelled; });
  if (!t.cancelled && !t.finished && !t.paused && t.ring.size() < std::min(cap, kReadBatch)) {
    t.cv.wait_for(lk, kReadBatchWait, [&] {
      return t.ring.size() >= std::min(cap, kReadBatch) || t.finished || t.cancelled || t.paused;
    });
  }
  t.readerWaiting = false;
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
  if (t.paused && t.ring.size() <= kRingSize / 2) {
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
  return engine_->send(engine_, ctx, std::move(req));
}

Result<HttpResponsePtr> HttpClient::get(const ContextPtr& ctx, const std::string& url) {
  HttpRequest req;
  req.url = url;
  return send(ctx, std::move(req));
}

int64_t HttpClient::connectionsOpened() const { return engine_->connectionsOpened(); }

}  // namespace vorn
