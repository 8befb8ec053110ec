// vorn-server's HTTP side: the libmicrohttpd engine, the routes, client
// addresses behind trusted proxies, and the bodies of lists and packages.
#include "vorn-server/update_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vorn-server/index_store.h"
#include "vorn-server/listen_socket.h"
#include "vorn-server/log_text.h"
#include "vorn-server/release_files.h"
#include "vorn-server/request_head.h"
#include "vorn-server/server_request.h"

namespace vorn::server {
namespace {

// Used twice: run() gives it to the engine as the default timeout, and onCompleted() puts it back
// on a connection that has just carried a package.
constexpr unsigned kIdleSeconds = 15;            // keep-alive connection with nothing going on
constexpr size_t kConnectionMemory = 32 * 1024;  // request head and buffers per connection
constexpr int kBacklog = 4096;

// The folder temp_directory_path() looks at, for the error text.
std::string tmpFolderName() {
  // The first variable that is set wins, even when its value is empty, so the error names the
  // value that was really tried.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
    if (const char* v = std::getenv(name)) return v;
  return "/tmp";
}

// Callers must test err, not the returned text: an empty file also gives an empty string, with err
// left as it was.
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

// C trampolines into the server object.
MHD_Result accessCb(void* cls, MHD_Connection* c, const char* url, const char* method,
                    const char* version, const char* upload, size_t* uploadSize, void** state) {
  return static_cast<UpdateServer*>(cls)->onRequest(c, url, method, version, upload, uploadSize,
                                                    state)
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

// Asked before the engine sets up a connection. MHD_NO makes it close the socket, so a refused
// client costs no request memory.
MHD_Result acceptCb(void* cls, const struct sockaddr* addr, socklen_t) {
  return static_cast<UpdateServer*>(cls)->onAccept(addr) ? MHD_YES : MHD_NO;
}

void engineLog(void* cls, const char* fmt, va_list ap) {
  char buf[512];
  // A message longer than 511 characters is cut here; vsnprintf still ends it with a null, so
  // building the string from buf is well defined.
  vsnprintf(buf, sizeof buf, fmt, ap);
  std::string s(buf);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  (*static_cast<UpdateServer::Log*>(cls))("http: " + logQuoted(s, 400));
}

}  // namespace

UpdateServer::UpdateServer(ServerOptions options, Log log)
    : opt_(std::move(options)), log_(std::move(log)) {}

// Covers a server that was only initialised as well as one that ran. run() clears daemon_ and,
// once it has closed the listening socket, sets listenFd_ to -1, so neither is released twice.
// tempCache_ is filled only when init() made the folder itself, so a folder given with --cache-dir
// is never deleted.
UpdateServer::~UpdateServer() {
  if (daemon_) {
    stop(std::chrono::milliseconds(0));
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  if (watcher_) watcher_->stop();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (!tempCache_.empty()) {
    // The error code form keeps remove_all from throwing out of the destructor; a folder that
    // cannot be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(tempCache_, ec);
  }
}

std::string UpdateServer::baseURL() const {
  std::string host = opt_.host.find(':') != std::string::npos ? "[" + opt_.host + "]" : opt_.host;
  return std::string(opt_.tlsCert.empty() ? "http" : "https") + "://" + host + ":" +
         std::to_string(port_) + opt_.prefix;
}

// Must succeed before run(), which uses the objects built here without checking them. Each step
// returns its own error at once, and an empty Error at the end means success.
Error UpdateServer::init() {
  // The cache folder first: a bad one should fail before a long hash of the game.
  std::string cacheDir = opt_.cacheDir;
  if (cacheDir.empty()) {
    // A TMPDIR that names no folder is an error rather than a quiet fall back
    // to /tmp: an operator who sets it usually means to keep the cache (which
    // can grow to the size of the game) off a small /tmp.
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec)
      return Error("no folder for the cache: temporary folder " + logQuoted(tmpFolderName()) +
                   ": " + ec.message() + " (set TMPDIR to a folder or give --cache-dir)");
    std::string tmpl = (tmp / "vorn-server-cache-XXXXXX").string();
    // mkdtemp replaces the X's in place, so afterwards tmpl holds the real folder name; that is
    // why it is a writable string.
    if (!mkdtemp(tmpl.data()))
      return Error::wrap("no folder for the cache (give --cache-dir): ",
                         pathError("mkdtemp", tmpl, errno));
    cacheDir = tempCache_ = tmpl;
  }
  // The shift turns MiB into bytes: the default 16 becomes 16,777,216.
  cache_ =
      std::make_unique<CompressedCache>(cacheDir, uint64_t(opt_.cacheMemoryMiB) << 20, log_);
  if (Error e = cache_->init()) return Error::wrap("--cache-dir: ", e);

  GroupRules rules = GroupRules::everything();
  if (!opt_.groupsFile.empty()) {
    auto r = GroupRules::load(opt_.groupsFile);
    if (!r) return r.error();
    rules = std::move(*r);
  }
  index_ = std::make_unique<FileIndex>(opt_.root, std::move(rules), log_);
  if (Error e = index_->init()) return e;
  index_->keepReleases(size_t(opt_.keepReleases));
  auto kept = loadIndex(indexStorePath(cacheDir, index_->realRoot()), index_->realRoot(), log_);
  // Registered before any scan, so the result of the first one can be kept too. cacheDir is
  // captured by value because it is a local of init() and the callback outlives this call. Each
  // list is stored under its own root, and a failed save is only logged, since it costs no more
  // than extra hashing at the next start.
  index_->onChanged([this, cacheDir](const FileList& list) {
    if (Error e = saveIndex(indexStorePath(cacheDir, list.root), list.root, list))
      log_("index: not kept for the next start: " + e.text());
  });
  if (kept.empty()) {
    // Nothing to reuse: hashing may take minutes, so it runs while the
    // server already listens (and tells launchers to come back).
    firstScanPending_ = true;
    log_("index: none kept for " + index_->realRoot() + "; hashing every file while listening");
  } else {
    // The seed has to come before the scan, which compares against it to avoid hashing unchanged
    // files. Unlike in firstScan(), a scan error here makes the start fail.
    index_->seed(std::move(kept));
    auto before = Clock::now();
    auto stats = index_->scan(false);
    if (!stats) return stats.error();
    auto list = index_->current();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    log_("serving " + index_->realRoot() + ": " + std::to_string(stats->files) + " files, " +
         std::to_string(list->totalBytes) + " bytes in " + std::to_string(list->groups) +
         " groups (" + std::to_string(stats->reused) + " unchanged since the last run, " +
         std::to_string(stats->hashed) + " hashed, " + std::to_string(ms) + " ms)" +
         (stats->unmatched ? ", " + std::to_string(stats->unmatched) + " files matched no rule"
                           : ""));
    if (stats->files == 0)
      log_("warning: the list is empty; launchers will report themselves outdated");
  }
  if (!opt_.infoFile.empty()) info_ = std::make_unique<InfoFile>(opt_.infoFile, log_);
  if (!opt_.releaseDir.empty()) {
    release_ = std::make_unique<ReleaseFiles>(opt_.releaseDir, log_);
    if (Error e = release_->load()) return e;
    release_->watch(*index_);
  }

  if (!opt_.tlsCert.empty()) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
      return Error("TLS: this build of libmicrohttpd has no TLS support");
    Error e;
    tlsCert_ = readWhole(opt_.tlsCert, e);
    // The key is read only if the certificate was, so err still holds the first failure. Both
    // texts stay in members because run() hands the engine pointers into them.
    if (!e) tlsKey_ = readWhole(opt_.tlsKey, e);
    if (e) return Error::wrap("TLS: ", e);
  }

  // The listening socket is made here so that the port is known before run()
  // and a burst of connections finds a deep backlog.
  auto listener = openListener(opt_.host, opt_.port, kBacklog);
  if (!listener) return listener.error();
  // From here the object owns the socket: run() closes it at shutdown, or the destructor does if
  // run() never got that far.
  listenFd_ = listener->fd;
  port_ = listener->port;

  ConnectionGuard::Limits limits;
  limits.perClient = opt_.perClient;
  limits.total = opt_.maxConnections;
  limits.request = std::chrono::seconds(opt_.requestSeconds);
  limits.minRate = uint64_t(opt_.minRate);
  guard_ = std::make_unique<ConnectionGuard>(limits, opt_.trustedProxies);
  refusals_ = std::make_unique<RefusalLog>(log_, opt_.perClient);

  // The callback loads the new rules completely before replacing the old ones, so a groups file
  // with a mistake leaves the current groups in force. Without a groups file there is nothing to
  // read again.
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

// Only decides; the connection is registered later, in onConnection(). Connections accepted at the
// same moment can therefore pass the check together before any of them is registered.
bool UpdateServer::onAccept(const struct sockaddr* addr) {
  if (stopping_) return false;
  std::string address = numericAddress(addr);
  auto a = guard_->check(address);
  if (a == ConnectionGuard::Admission::ok) return true;
  refusals_->refused(address, a == ConnectionGuard::Admission::perClient
                                  ? RefusalLog::Reason::perClient
                                  : RefusalLog::Reason::total);
  return false;
}

// Pairs guard_->opened() with guard_->closed(). The engine keeps the Conn pointer in socketState
// for the life of the connection, which may span several requests, and hands it back on close.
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

// The header is read only when the peer is a configured proxy. Any client can send
// X-Forwarded-For, so a direct client is named by its socket address whatever it claims.
std::string UpdateServer::clientName(MHD_Connection* c, const ConnectionGuard::Conn* conn) const {
  if (!conn) return "?";
  std::string peer = conn->address;
  if (!conn->proxy) return peer;
  const char* fwd = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-For");
  return forwardedClient(peer, fwd,
                         [this](const std::string& a) { return guard_->isTrustedProxy(a); });
}

// Ends the life of a Request: writes its log line, returns what it held and deletes it. The state
// is null when the engine ends a request for which none was stored.
void UpdateServer::onCompleted(MHD_Connection* c, void** state, int how) {
  auto* r = static_cast<Request*>(*state);
  if (!r) return;
  *state = nullptr;
  // A package answer lifted the idle limit; the connection goes on idle.
  if (r->isZip && how == MHD_REQUEST_TERMINATED_COMPLETED_OK)
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, kIdleSeconds);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r->started).count();
  // A status of 0 means that no answer was recorded, and is logged as "-".
  std::string line = r->who + " " + logQuoted(r->method, 16) + " " + logQuoted(r->url) + " " +
                     (r->status ? std::to_string(r->status) : std::string("-"));
  if (r->isZip && r->status == 200) {
    uint64_t sent = r->sent->load();
    // Sent and promised bytes are shown side by side, so "1000/5000 bytes" tells of a download cut
    // after a fifth.
    line += " zip: " + std::to_string(r->items ? r->items->size() : 0) + " files, " +
            std::to_string(sent) + "/" + std::to_string(r->length) + " bytes";
    if (!r->failure->empty()) line += ", aborted: " + logQuoted(*r->failure, 400);
  }
  if (how != MHD_REQUEST_TERMINATED_COMPLETED_OK) line += " (connection ended early)";
  line += " " + std::to_string(ms) + " ms";
  log_(line);
  guard_->reading(r->conn);
  // Must come before the delete. Without it the bytes of finished requests would stay in the
  // shared count and use up the budget for later bodies.
  bodyBytes_ -= r->held;
  delete r;
}

// Blocks until stop() is called, then shuts down in a fixed order: first scan, listening socket,
// open answers, workers, engine, watcher.
void UpdateServer::run() {
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_ERROR_LOG;
  if (!tlsCert_.empty()) flags |= MHD_USE_TLS;
  if (opt_.host.find(':') != std::string::npos) flags |= MHD_USE_IPv6;
  const intptr_t threads = std::max(1, opt_.threads);
  // With the defaults the connection limit below is (512 + 4) * 4 = 2064. Split over 4 threads
  // that leaves 516 each, above the 512 the guard admits in all.
  std::vector<MHD_OptionItem> o = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&engineLog), &log_},
      {MHD_OPTION_LISTEN_SOCKET, listenFd_, nullptr},
      // The total is kept by the guard at accept. The engine splits its own
      // limit evenly over the event threads, and a thread that reached its
      // share was seen to stop serving the connections it held (a burst that
      // landed on one thread stalled them until the request deadline). So its limit is set
      // where no thread can reach it: the total, plus what admit-then-open
      // can let through at once, on every thread.
      {MHD_OPTION_CONNECTION_LIMIT, (opt_.maxConnections + threads) * threads, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&completedCb), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&connectionCb), this},
  };
  // A single thread needs no pool: the engine's one internal polling thread serves everything.
  if (opt_.threads > 1) o.push_back({MHD_OPTION_THREAD_POOL_SIZE, opt_.threads, nullptr});
  if (!tlsCert_.empty()) {
    o.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tlsCert_.data()});
    o.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tlsKey_.data()});
  }
  // The engine reads the array up to this entry, so options have to be added before it.
  o.push_back({MHD_OPTION_END, 0, nullptr});
  {
    // Held across the test and the start, so a stop() that came earlier is noticed and no engine
    // is started at all.
    std::lock_guard<std::mutex> lock(runMu_);
    if (stopRequested_) return;
    // The port argument is 0 because the engine takes over the socket that init() opened.
    daemon_ = MHD_start_daemon(flags, 0, acceptCb, this, accessCb, this, MHD_OPTION_ARRAY, o.data(),
                               MHD_OPTION_END);
  }
  if (!daemon_) {
    log_("cannot start the HTTP engine");
    return;
  }
  // Gives 1 to 4 workers: 8 cores give 4, and a hardware_concurrency() of 0, meaning unknown,
  // still gives 1.
  size_t workers = std::max<size_t>(1, std::min<size_t>(4, std::thread::hardware_concurrency()));
  for (size_t i = 0; i < workers; i++) workers_.emplace_back([this] { prepareLoop(); });
  log_("listening on " + baseURL());
  if (firstScanPending_) {
    // Runs on its own thread so that this one can wait for stop() meanwhile. firstScan() then
    // starts the watcher and calls onReady itself.
    firstScan_ = std::thread([this] { firstScan(); });
  } else {
    watcher_->start();
    if (onReady) onReady();
  }
  {
    std::unique_lock<std::mutex> lock(runMu_);
    runCv_.wait(lock, [&] { return stopRequested_; });
  }
  // Cancelling keeps the join short. The join must come before watcher_->stop() below, since
  // firstScan() may still be about to start the watcher.
  index_->cancel();
  if (firstScan_.joinable()) firstScan_.join();
  // No new connections; answers in progress get until abortAt_.
  MHD_socket lfd = MHD_quiesce_daemon(daemon_);
  if (lfd != MHD_INVALID_SOCKET) {
    ::close(lfd);
    listenFd_ = -1;
  }
  // abortAt_ is read again on each turn, every 20 ms, so a second stop() with a shorter grace ends
  // the wait sooner.
  while (guard_->busy() > 0 && steadyNs() < abortAt_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    // The flag changes under the lock so that a worker between testing it and going to sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(jobMu_);
    jobsStop_ = true;
  }
  jobCv_.notify_all();
  // Workers prepare packages for suspended connections, so they must be finished before the engine
  // that owns those connections is stopped.
  for (auto& t : workers_) t.join();
  workers_.clear();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  watcher_->stop();
}

void UpdateServer::firstScan() {
  auto before = Clock::now();
  auto stats = index_->scan(false);
  if (!stats) {
    // A cancelled scan is the normal result of stopping during the hash, so it is not logged as a
    // failure.
    if (!stats.error().is(ErrorKind::canceled)) log_("scan failed: " + stats.error().text());
    return;
  }
  auto list = index_->current();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  log_("serving " + index_->realRoot() + ": " + std::to_string(stats->files) + " files, " +
       std::to_string(list->totalBytes) + " bytes in " + std::to_string(list->groups) +
       " groups (hashed in " + std::to_string(ms) + " ms)" +
       (stats->unmatched ? ", " + std::to_string(stats->unmatched) + " files matched no rule"
                         : ""));
  if (stats->files == 0)
    log_("warning: the list is empty; launchers will report themselves outdated");
  watcher_->start();
  // Changes made between the scan and the watches are caught by one more
  // (cheap: nothing is hashed again) scan.
  watcher_->requestRescan(false);
  // Called on the scan thread here, but on the thread of run() when a kept index was found, so the
  // handler must suit both.
  if (onReady) onReady();
}

// Returns at once; the shutdown itself happens in run(). The deadline is stored before
// stopRequested_, so run() finds it set when it wakes, and stopping_ makes onAccept() refuse
// newcomers straight away. A grace of 0 puts the deadline at now.
void UpdateServer::stop(std::chrono::milliseconds grace) {
  abortAt_ = steadyNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count();
  stopping_ = true;
  {
    // Without the lock, the flag could change between the test and the wait in run(), and the
    // notification would be lost.
    std::lock_guard<std::mutex> lock(runMu_);
    stopRequested_ = true;
  }
  runCv_.notify_all();
}

// The release is reloaded before the rescan is requested. release_ is null without --release, and
// watcher_ is null until init() has nearly finished.
void UpdateServer::reload() {
  if (release_) release_->reload();
  if (watcher_) watcher_->requestRescan(true);
}

}  // namespace vorn::server
