// The engine thread: libcurl's multi interface, the transfers and their
// hand-over to the threads that read the bodies.
#include "core/net/http_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/text.h"
#include "core/net/system_proxy.h"

namespace vorn {

namespace {

using Clock = HttpTransfer::Clock;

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
    if (scheme && host)
      key = asciiLower(scheme) + "://" + asciiLower(host) + ":" + (port ? port : "");
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return key;
}

}  // namespace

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
  // Windows' TLS: a certificate whose revocation server cannot be reached is
  // accepted rather than failing every update behind a strict firewall; one
  // known to be revoked is still refused.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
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
  // Without one there, the system's (Windows' Internet settings).
  const SystemProxy sys = proxy ? SystemProxy{} : systemProxy(https);
  if (!sys.proxy.empty()) proxy = sys.proxy.c_str();
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy : "");
  if (proxy) {
    std::string noProxy = "localhost,127.0.0.0/8,::1";
    if (const char* np = envFirst("NO_PROXY", "no_proxy"))
      noProxy = std::string(np) + "," + noProxy;
    if (!sys.noProxy.empty()) noProxy = sys.noProxy + "," + noProxy;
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
      t->lastBodyByte = Clock::now();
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
  t->lastBodyByte = Clock::now();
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
    runCommands(cmds);
    performTransfers();
    finishCompleted();
    noteActiveHops();
    waitForActivity(expireTimeouts());
  }
}

void HttpEngine::runCommands(const std::vector<Command>& cmds) {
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
        if (active_.count(c.t->easy)) {
          c.t->lastBodyByte = Clock::now();
          curl_easy_pause(c.t->easy, CURLPAUSE_CONT);
        }
        break;
    }
  }
}

void HttpEngine::performTransfers() {
  int running = 0;
  if (CURLMcode rc = curl_multi_perform(multi_, &running); rc != CURLM_OK) {
    // The library gave up on the whole multi stack: no transfer in it can
    // go on, so each ends with the reason rather than waiting for a
    // time-out that may never come.
    std::vector<std::shared_ptr<HttpTransfer>> all;
    for (auto& [easy, t] : active_) all.push_back(t);
    for (auto& t : all) {
      detach(t->easy);
      finish(t, t->requestError(std::string("transfers failed: ") + curl_multi_strerror(rc)));
    }
  }
}

void HttpEngine::finishCompleted() {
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
}

void HttpEngine::noteActiveHops() {
  for (auto& [easy, t] : active_) {
    noteHosts(t->hops);
    t->hops.clear();
  }
}

// The wait for response headers and the pauses in the body are ours to
// measure.
std::chrono::milliseconds HttpEngine::expireTimeouts() {
  auto now = Clock::now();
  auto wait = std::chrono::milliseconds(1000);
  std::vector<std::pair<std::shared_ptr<HttpTransfer>, const char*>> expired;
  for (auto& [easy, t] : active_) {
    bool headersDone, paused;
    {
      std::lock_guard lk(t->m);
      headersDone = t->headersDone;
      paused = t->paused;
    }
    std::optional<Clock::time_point> deadline;
    const char* why = nullptr;
    if (!headersDone) {
      if (!t->sentAt || opts_.responseHeaderTimeout.count() <= 0) continue;
      deadline = *t->sentAt + opts_.responseHeaderTimeout;
      why = "timeout awaiting response headers";
    } else {
      if (!t->lastBodyByte || opts_.bodyStallTimeout.count() <= 0) continue;
      // A body held back by its reader is not stalled; its clock starts
      // again when it is let go on.
      if (paused) t->lastBodyByte = now;
      deadline = *t->lastBodyByte + opts_.bodyStallTimeout;
      why = "timeout awaiting response body";
    }
    if (now >= *deadline) {
      expired.emplace_back(t, why);
    } else {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
                  std::chrono::milliseconds(1);
      wait = std::min(wait, left);
    }
  }
  for (auto& [t, why] : expired) {
    detach(t->easy);
    finish(t, t->requestError(why, ErrorKind::timeout));
  }
  return wait;
}

void HttpEngine::waitForActivity(std::chrono::milliseconds wait) {
  long curlWait = -1;
  curl_multi_timeout(multi_, &curlWait);
  int ms = static_cast<int>(wait.count());
  if (curlWait >= 0 && curlWait < ms) ms = static_cast<int>(curlWait);
  if (ms > 0) curl_multi_poll(multi_, nullptr, 0, ms, nullptr);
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

}  // namespace vorn
