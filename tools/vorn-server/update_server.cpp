// vorn-server's HTTP side: the libmicrohttpd engine, the routes, client
// addresses behind trusted proxies, and the bodies of lists and packages.
#include "vorn-server/update_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vorn-server/log_text.h"
#include "vorn-server/zip_request.h"

namespace vorn::server {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes handed to the engine per call while a package is sent. Memory per
// download is about this much, whatever the package's size.
constexpr size_t kZipBlock = 128 * 1024;
constexpr unsigned kIdleSeconds = 15;            // keep-alive connection with nothing going on
constexpr size_t kConnectionMemory = 32 * 1024;  // request head and buffers per connection
constexpr int kBacklog = 4096;

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string readWhole(const std::string& path, Error& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = pathError("open", path, errno);
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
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

struct HeaderList {
  std::vector<std::pair<std::string, std::string>> items;
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<HeaderList*>(cls)->items.emplace_back(key ? key : "", value ? value : "");
  return MHD_YES;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool isIpAddress(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// C trampolines into the server object.
MHD_Result accessCb(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                    const char* upload, size_t* uploadSize, void** state) {
  return static_cast<UpdateServer*>(cls)->onRequest(c, url, method, upload, uploadSize, state)
             ? MHD_YES
             : MHD_NO;
}

void completedCb(void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode how) {
  static_cast<UpdateServer*>(cls)->onCompleted(c, state, static_cast<int>(how));
}

void connectionCb(void* cls, MHD_Connection* c, void** socketState,
                  MHD_ConnectionNotificationCode event) {
  static_cast<UpdateServer*>(cls)->onConnection(c, socketState, static_cast<int>(event));
}

MHD_Result acceptCb(void* cls, const struct sockaddr* addr, socklen_t) {
  return static_cast<UpdateServer*>(cls)->onAccept(addr) ? MHD_YES : MHD_NO;
}

void engineLog(void* cls, const char* fmt, va_list ap) {
  char buf[512];
  vsnprintf(buf, sizeof buf, fmt, ap);
  std::string s(buf);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  (*static_cast<UpdateServer::Log*>(cls))("http: " + logQuoted(s, 400));
}

}  // namespace

struct UpdateServer::Request {
  std::string method, url;
  std::string body;
  uint64_t bodySize = 0;
  uint64_t held = 0;  // bytes of body counted in the shared budget
  ConnectionGuard::Conn* conn = nullptr;
  std::string who;
  Clock::time_point started = Clock::now();
  int status = 0;
  bool isZip = false;
  bool answered = false;
  // A package being prepared by a worker while the connection is suspended.
  bool preparing = false;
  bool prepared = false;
  std::shared_ptr<const std::vector<ZipItem>> items;
  uint64_t totalSize = 0;
  std::unique_ptr<Package> package;
  Error prepareError;
  std::shared_ptr<std::atomic<uint64_t>> sent = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::string> failure = std::make_shared<std::string>();
  uint64_t length = 0;
};

namespace {

// Queues a short text answer; close also ends the connection after it.
bool reply(MHD_Connection* c, UpdateServer::Request& r, unsigned status, const std::string& body,
           bool close = false, const char* allow = nullptr) {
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

}  // namespace

void logLine(const std::string& text) {
  char ts[32];
  time_t now = time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(stderr, "%s vorn-server: %s\n", ts, text.c_str());
}

UpdateServer::UpdateServer(ServerOptions options, Log log)
    : opt_(std::move(options)), log_(std::move(log)) {}

UpdateServer::~UpdateServer() {
  if (daemon_) {
    stop(std::chrono::milliseconds(0));
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  if (watcher_) watcher_->stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (!tempCache_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tempCache_, ec);
  }
}

std::string UpdateServer::baseURL() const {
  std::string host = opt_.host.find(':') != std::string::npos ? "[" + opt_.host + "]" : opt_.host;
  return std::string(opt_.tlsCert.empty() ? "http" : "https") + "://" + host + ":" +
         std::to_string(port_) + opt_.prefix;
}

Error UpdateServer::init() {
  GroupRules rules = GroupRules::everything();
  if (!opt_.groupsFile.empty()) {
    auto r = GroupRules::load(opt_.groupsFile);
    if (!r) return r.error();
    rules = std::move(*r);
  }
  index_ = std::make_unique<FileIndex>(opt_.root, std::move(rules), log_);
  if (Error e = index_->init()) return e;
  auto before = Clock::now();
  auto stats = index_->scan(false);
  if (!stats) return stats.error();
  auto list = index_->current();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  log_(
      "serving " + index_->realRoot() + ": " + std::to_string(stats->files) + " files, " +
      std::to_string(list->totalBytes) + " bytes in " + std::to_string(list->groups) +
      " groups (hashed in " + std::to_string(ms) + " ms)" +
      (stats->unmatched ? ", " + std::to_string(stats->unmatched) + " files matched no rule" : ""));
  if (stats->files == 0)
    log_("warning: the list is empty; launchers will report themselves outdated");
  if (!opt_.infoFile.empty()) info_ = std::make_unique<InfoFile>(opt_.infoFile, log_);

  std::string cacheDir = opt_.cacheDir;
  if (cacheDir.empty()) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vorn-server-cache-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return pathError("mkdtemp", tmpl, errno);
    cacheDir = tempCache_ = tmpl;
  }
  cache_ = std::make_unique<CompressedCache>(cacheDir, uint64_t(opt_.cacheMemoryMiB) << 20);
  if (Error e = cache_->init()) return Error::wrap("--cache-dir: ", e);

  if (!opt_.tlsCert.empty()) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
      return Error("TLS: this build of libmicrohttpd has no TLS support");
    Error e;
    tlsCert_ = readWhole(opt_.tlsCert, e);
    if (!e) tlsKey_ = readWhole(opt_.tlsKey, e);
    if (e) return Error::wrap("TLS: ", e);
  }

  // The listening socket is made here so that the port is known before run()
  // and a burst of connections finds a deep backlog.
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  struct addrinfo* found = nullptr;
  std::string portText = std::to_string(opt_.port);
  if (int g = getaddrinfo(opt_.host.c_str(), portText.c_str(), &hints, &found); g != 0)
    return Error("listen " + opt_.host + ": " + gai_strerror(g));
  Error bindErr;
  for (auto* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
      bindErr = Error("listen " + opt_.host + ":" + portText + ": " + errnoText(errno) +
                      " (in use, or not an address of this machine)");
      ::close(fd);
      continue;
    }
    listenFd_ = fd;
    break;
  }
  freeaddrinfo(found);
  if (listenFd_ < 0) return bindErr ? bindErr : Error("listen " + opt_.host + ": cannot bind");
  struct sockaddr_storage ss {};
  socklen_t len = sizeof ss;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);

  ConnectionGuard::Limits limits;
  limits.perClient = opt_.perClient;
  limits.request = std::chrono::seconds(opt_.requestSeconds);
  limits.minRate = uint64_t(opt_.minRate);
  guard_ = std::make_unique<ConnectionGuard>(limits, opt_.trustedProxies);

  watcher_ = std::make_unique<IndexWatcher>(*index_, *cache_, opt_.rescanSeconds, log_, [this] {
    if (opt_.groupsFile.empty()) return;
    auto r = GroupRules::load(opt_.groupsFile);
    if (!r) {
      log_("reload: keeping the previous groups: " + r.error().text());
      return;
    }
    index_->setRules(std::move(*r));
  });
  return {};
}

bool UpdateServer::onAccept(const struct sockaddr* addr) {
  if (stopping_) return false;
  return guard_->admit(numericAddress(addr));
}

void UpdateServer::onConnection(MHD_Connection* c, void** socketState, int event) {
  if (event == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* addr = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    *socketState = guard_->opened(fd ? fd->connect_fd : -1,
                                  addr ? numericAddress(addr->client_addr) : std::string());
  } else if (event == MHD_CONNECTION_NOTIFY_CLOSED) {
    guard_->closed(static_cast<ConnectionGuard::Conn*>(*socketState));
    *socketState = nullptr;
  }
}

std::string UpdateServer::clientName(MHD_Connection* c, const ConnectionGuard::Conn* conn) const {
  if (!conn) return "?";
  std::string peer = conn->address;
  if (!conn->proxy) return peer;
  // The proxy appends the address it saw to X-Forwarded-For; the last entry
  // that is not one of our proxies is the client.
  const char* fwd = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-For");
  if (!fwd) return peer + " (proxy, no client address)";
  std::string list = fwd;
  size_t end = list.size();
  while (true) {
    size_t comma = end == 0 ? std::string::npos : list.rfind(',', end - 1);
    size_t from = comma == std::string::npos ? 0 : comma + 1;
    std::string one = trim(std::string_view(list).substr(from, end - from));
    if (!isIpAddress(one)) return peer + " (proxy, bad forwarded address)";
    if (!guard_->isTrustedProxy(one) || comma == std::string::npos) return one + " via " + peer;
    end = comma;
  }
}

int UpdateServer::onRequest(MHD_Connection* c, const char* url, const char* method,
                            const char* upload, size_t* uploadSize, void** state) {
  auto* r = static_cast<Request*>(*state);
  if (!r) {
    r = new Request();
    *state = r;
    r->method = method ? method : "";
    r->url = url ? url : "";
    return firstCall(c, *r);
  }
  return laterCall(c, *r, upload, uploadSize);
}

bool UpdateServer::firstCall(MHD_Connection* c, Request& req) {
  // The head has arrived, the body (if any) has not.
  Request* r = &req;
  {
    const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    r->conn = ci ? static_cast<ConnectionGuard::Conn*>(ci->socket_context) : nullptr;
    r->who = clientName(c, r->conn);

    // Framing must be unambiguous: one Content-Length value, and not together
    // with Transfer-Encoding, or a proxy in front might read another request.
    HeaderList headers;
    MHD_get_connection_values(c, MHD_HEADER_KIND, collectHeader, &headers);
    std::string length;
    bool lengths = false, conflict = false, chunked = false;
    for (auto& [k, v] : headers.items) {
      if (equalsNoCase(k, "Content-Length")) {
        // "5, 5" repeats one value; any two different values conflict.
        size_t from = 0;
        while (from <= v.size()) {
          size_t to = std::min(v.find(',', from), v.size());
          std::string one = trim(std::string_view(v).substr(from, to - from));
          if (lengths && one != length) conflict = true;
          length = one;
          lengths = true;
          from = to + 1;
        }
      } else if (equalsNoCase(k, "Transfer-Encoding")) {
        chunked = true;
      }
    }
    if (conflict || (lengths && chunked))
      return reply(c, *r, 400, "conflicting request length", true);

    if (isZipPath(r->url) && r->method == "POST") {
      r->isZip = true;
      uint64_t declared = 0;
      auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), declared);
      // Refused before a byte of the body is read.
      if (lengths && ec == std::errc() && declared > kMaxRequestBody)
        return reply(c, *r, 413, "request body over 16 MiB", true);
    }
    // Everything else is answered once the request has fully arrived, which
    // keeps the connection usable for the next request.
    return true;
  }
}

bool UpdateServer::isZipPath(std::string_view url) const {
  return url.size() == opt_.prefix.size() + 4 && url.substr(0, opt_.prefix.size()) == opt_.prefix &&
         url.substr(opt_.prefix.size()) == "/zip";
}

bool UpdateServer::route(MHD_Connection* c, Request& req) {
  Request* r = &req;
  {
    const std::string& p = opt_.prefix;
    std::string_view path = r->url;
    bool underPrefix = path.substr(0, p.size()) == p;
    std::string_view rest = underPrefix ? path.substr(p.size()) : std::string_view();
    bool get = r->method == "GET" || r->method == "HEAD";
    if (underPrefix && rest == "/zip") {
      if (r->method != "POST") return reply(c, *r, 405, "use POST", false, "POST");
      return false;  // not reached: POST /zip has its own path
    }
    if (underPrefix && rest == "/check") {
      if (!get) return reply(c, *r, 405, "use GET", false, "GET, HEAD");
      auto list = index_->current();
      const std::string* text = &list->json;
      return replyShared(c, *r, list, text, "application/json");
    }
    if (underPrefix && rest == "/info") {
      if (!get) return reply(c, *r, 405, "use GET", false, "GET, HEAD");
      auto doc = info_ ? info_->get() : nullptr;
      if (!doc) return reply(c, *r, 404, "no info document");
      const std::string* text = doc.get();
      return replyShared(c, *r, doc, text, "application/json");
    }
    if (underPrefix && rest.substr(0, 9) == "/version/") {
      std::string_view tail = rest.substr(9);
      size_t slash = tail.find('/');
      if (slash == std::string_view::npos || slash == 0 || slash + 1 == tail.size() ||
          tail.find('/', slash + 1) != std::string_view::npos)
        return reply(c, *r, 404, "not found");
      if (!get) return reply(c, *r, 405, "use GET", false, "GET, HEAD");
      std::string id(tail.substr(0, slash)), ver(tail.substr(slash + 1));
      long v = 0;
      auto [ptr, ec] = std::from_chars(ver.data(), ver.data() + ver.size(), v);
      bool number = ec == std::errc() && ptr == ver.data() + ver.size();
      // The identifier is only recorded; nothing depends on it.
      log_(r->who + " version check: machine " + logQuoted(id, 40) + ", launcher " +
           logQuoted(ver, 20));
      if (!number) return reply(c, *r, 400, "bad version");
      if (v < opt_.minVersion) return reply(c, *r, 426, "launcher too old");
      return reply(c, *r, 200, "ok");
    }
    return reply(c, *r, 404, "not found");
  }
}

bool UpdateServer::laterCall(MHD_Connection* c, Request& req, const char* upload,
                             size_t* uploadSize) {
  Request* r = &req;
  if (r->answered) {
    // Answered early (413, 400): the rest of the body is not read.
    if (*uploadSize > 0) return false;
    return true;
  }

  if (*uploadSize > 0) {
    if (r->bodySize + *uploadSize > kMaxRequestBody) {
      // Chunked bodies state no length; they are cut off as soon as they pass it.
      log_(r->who + " zip refused: request body over 16 MiB");
      r->status = 413;
      reply(c, *r, 413, "request body over 16 MiB", true);
      return false;
    }
    r->bodySize += *uploadSize;
    if (r->isZip) {
      // All bodies held at once share one budget, so many large uploads
      // cannot add up to more memory than that.
      if (bodyBytes_.fetch_add(*uploadSize) + *uploadSize > kBodyBudget) {
        bodyBytes_ -= *uploadSize;
        log_(r->who + " zip refused: too many large requests at once");
        r->status = 503;
        reply(c, *r, 503, "busy; try again", true);
        return false;
      }
      r->held += *uploadSize;
      r->body.append(upload, *uploadSize);
    }
    *uploadSize = 0;
    return true;
  }
  if (!r->isZip) {
    bool ok = route(c, *r);
    guard_->sending(r->conn);
    return ok;
  }

  // The whole request has arrived.
  if (r->prepared) {
    r->preparing = false;
    if (r->prepareError) {
      log_(r->who + " zip failed: " + logQuoted(r->prepareError.text(), 400));
      return reply(c, *r, 503, "package could not be prepared; try again", true);
    }
    return answerZip(c, *r);
  }
  if (r->preparing) return true;  // resumed spuriously; the worker is still on it
  guard_->preparing(r->conn);
  auto list = index_->current();
  auto parsed = parseZipRequest(r->body, *list);
  std::string().swap(r->body);
  bodyBytes_ -= r->held;
  r->held = 0;
  if (!parsed) {
    log_(r->who + " zip refused: " + logQuoted(parsed.error().text(), 400));
    return reply(c, *r, 400, parsed.error().text());
  }
  r->items = std::make_shared<const std::vector<ZipItem>>(std::move(parsed->items));
  r->totalSize = parsed->totalSize;
  ZipOptions zo;
  zo.forceZip64 = forceZip64;
  r->package = Package::buildIfReady(index_->realRoot(), r->items, *cache_, zo);
  if (r->package) return answerZip(c, *r);
  // Some files have no compressed form yet: make them off the engine's threads.
  r->preparing = true;
  MHD_suspend_connection(c);
  {
    std::lock_guard<std::mutex> lock(jobMu_);
    jobs_.push_back({c, r});
  }
  jobCv_.notify_one();
  return true;
}

int UpdateServer::answerZip(MHD_Connection* c, Request& r) {
  auto* body = new ZipBody{std::move(r.package), r.conn, r.sent, r.failure};
  r.length = body->package->size();
  MHD_Response* res =
      MHD_create_response_from_callback(r.length, kZipBlock, zipBodyRead, body, zipBodyFree);
  if (!res) {
    delete body;
    return false;
  }
  MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, "application/zip");
  MHD_add_response_header(res, "X-Total-Size", std::to_string(r.totalSize).c_str());
  guard_->sending(r.conn);
  MHD_Result q = MHD_queue_response(c, MHD_HTTP_OK, res);
  MHD_destroy_response(res);
  r.status = 200;
  r.answered = q == MHD_YES;
  return q == MHD_YES;
}

void UpdateServer::prepareLoop() {
  while (true) {
    Job job{};
    {
      std::unique_lock<std::mutex> lock(jobMu_);
      jobCv_.wait(lock, [&] { return !jobs_.empty() || jobsStop_; });
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
      jobsRunning_++;
    }
    Request& r = *job.request;
    ZipOptions zo;
    zo.forceZip64 = forceZip64;
    zo.cancelled = [this] { return stopping_ && steadyNs() >= abortAt_.load(); };
    zo.onStale = [this](const std::string& name) {
      log_("zip: " + logQuoted(name) + " changed since it was listed; rescanning");
      watcher_->requestRescan(false);
    };
    auto p = Package::build(index_->realRoot(), r.items, *cache_, zo);
    if (p)
      r.package = std::move(*p);
    else
      r.prepareError = p.error();
    r.prepared = true;
    MHD_resume_connection(job.connection);
    std::lock_guard<std::mutex> lock(jobMu_);
    jobsRunning_--;
  }
}

void UpdateServer::onCompleted(MHD_Connection*, void** state, int how) {
  auto* r = static_cast<Request*>(*state);
  if (!r) return;
  *state = nullptr;
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r->started).count();
  std::string line = r->who + " " + logQuoted(r->method, 16) + " " + logQuoted(r->url) + " " +
                     (r->status ? std::to_string(r->status) : std::string("-"));
  if (r->isZip && r->status == 200) {
    uint64_t sent = r->sent->load();
    line += " zip: " + std::to_string(r->items ? r->items->size() : 0) + " files, " +
            std::to_string(sent) + "/" + std::to_string(r->length) + " bytes";
    if (!r->failure->empty()) line += ", aborted: " + logQuoted(*r->failure, 400);
  }
  if (how != MHD_REQUEST_TERMINATED_COMPLETED_OK) line += " (connection ended early)";
  line += " " + std::to_string(ms) + " ms";
  log_(line);
  guard_->reading(r->conn);
  bodyBytes_ -= r->held;
  delete r;
}

void UpdateServer::run() {
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_ERROR_LOG;
  if (!tlsCert_.empty()) flags |= MHD_USE_TLS;
  if (opt_.host.find(':') != std::string::npos) flags |= MHD_USE_IPv6;
  std::vector<MHD_OptionItem> o = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&engineLog), &log_},
      {MHD_OPTION_LISTEN_SOCKET, listenFd_, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, opt_.maxConnections, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&completedCb), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&connectionCb), this},
  };
  if (opt_.threads > 1) o.push_back({MHD_OPTION_THREAD_POOL_SIZE, opt_.threads, nullptr});
  if (!tlsCert_.empty()) {
    o.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tlsCert_.data()});
    o.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tlsKey_.data()});
  }
  o.push_back({MHD_OPTION_END, 0, nullptr});
  {
    std::lock_guard<std::mutex> lock(runMu_);
    if (stopRequested_) return;
    daemon_ = MHD_start_daemon(flags, 0, acceptCb, this, accessCb, this, MHD_OPTION_ARRAY, o.data(),
                               MHD_OPTION_END);
  }
  if (!daemon_) {
    log_("cannot start the HTTP engine");
    return;
  }
  size_t workers = std::max<size_t>(1, std::min<size_t>(4, std::thread::hardware_concurrency()));
  for (size_t i = 0; i < workers; i++) workers_.emplace_back([this] { prepareLoop(); });
  watcher_->start();
  log_("listening on " + baseURL());
  {
    std::unique_lock<std::mutex> lock(runMu_);
    runCv_.wait(lock, [&] { return stopRequested_; });
  }
  // No new connections; answers in progress get until abortAt_.
  MHD_socket lfd = MHD_quiesce_daemon(daemon_);
  if (lfd != MHD_INVALID_SOCKET) {
    ::close(lfd);
    listenFd_ = -1;
  }
  while (guard_->busy() > 0 && steadyNs() < abortAt_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard<std::mutex> lock(jobMu_);
    jobsStop_ = true;
  }
  jobCv_.notify_all();
  for (auto& t : workers_) t.join();
  workers_.clear();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  watcher_->stop();
}

void UpdateServer::stop(std::chrono::milliseconds grace) {
  abortAt_ = steadyNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count();
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(runMu_);
    stopRequested_ = true;
  }
  runCv_.notify_all();
}

void UpdateServer::reload() {
  if (watcher_) watcher_->requestRescan(true);
}

}  // namespace vorn::server
