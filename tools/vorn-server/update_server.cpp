#include "vorn-server/update_server.h"

#include <httplib.h>

#include <charconv>
#include <cstdio>
#include <ctime>

#include "vorn-server/zip_request.h"

namespace vorn::server {
namespace {

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string regexEscape(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) r += '\\';
    r += c;
  }
  return r;
}

// Client-supplied text made safe for one log line.
std::string printable(const std::string& s, size_t max = 80) {
  std::string r;
  for (unsigned char c : s) {
    if (r.size() >= max) return r + "...";
    r += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return r;
}

std::string peer(const httplib::Request& req) {
  return req.remote_addr + ":" + std::to_string(req.remote_port);
}

void text(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body + "\n", "text/plain; charset=utf-8");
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
  if (watcher_) watcher_->stop();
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
  auto before = std::chrono::steady_clock::now();
  auto stats = index_->scan(false);
  if (!stats) return stats.error();
  auto list = index_->current();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  before)
                .count();
  log_(
      "serving " + index_->realRoot() + ": " + std::to_string(stats->files) + " files, " +
      std::to_string(list->totalBytes) + " bytes in " + std::to_string(list->groups) +
      " groups (hashed in " + std::to_string(ms) + " ms)" +
      (stats->unmatched ? ", " + std::to_string(stats->unmatched) + " files matched no rule" : ""));
  if (stats->files == 0)
    log_("warning: the list is empty; launchers will report themselves outdated");
  if (!opt_.infoFile.empty()) info_ = std::make_unique<InfoFile>(opt_.infoFile, log_);

  if (!opt_.tlsCert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(opt_.tlsCert.c_str(), opt_.tlsKey.c_str());
    if (!tls->is_valid()) return Error("TLS: cannot load --tls-cert/--tls-key");
    http_ = std::move(tls);
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  int threads = opt_.threads;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
  http_->set_payload_max_length(kMaxRequestBody);
  http_->set_read_timeout(30, 0);
  http_->set_write_timeout(60, 0);
  http_->set_keep_alive_timeout(5);
  http_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    log_(peer(req) + " " + req.method + " " + printable(req.path, 200) + " " +
         std::to_string(res.status));
  });
  routes();
  if (opt_.port == 0) {
    port_ = http_->bind_to_any_port(opt_.host);
    if (port_ <= 0) return Error("listen " + opt_.host + ": cannot bind");
  } else {
    if (!http_->bind_to_port(opt_.host, opt_.port))
      return Error("listen " + opt_.host + ":" + std::to_string(opt_.port) +
                   ": cannot bind (in use, or not an address of this machine)");
    port_ = opt_.port;
  }
  watcher_ = std::make_unique<IndexWatcher>(*index_, cache_, opt_.rescanSeconds, log_, [this] {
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

void UpdateServer::routes() {
  const std::string p = regexEscape(opt_.prefix);

  http_->Get(p + R"(/version/([^/]+)/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) {
               const std::string id = req.matches[1];
               const std::string ver = req.matches[2];
               long v = 0;
               auto [ptr, ec] = std::from_chars(ver.data(), ver.data() + ver.size(), v);
               bool number = ec == std::errc() && ptr == ver.data() + ver.size();
               // The identifier is only recorded; nothing depends on it.
               log_(peer(req) + " version check: machine " + printable(id, 40) + ", launcher " +
                    printable(ver, 20));
               if (!number) return text(res, 400, "bad version");
               if (v < opt_.minVersion) return text(res, 426, "launcher too old");
               text(res, 200, "ok");
             });

  http_->Get(p + "/check", [this](const httplib::Request&, httplib::Response& res) {
    auto list = index_->current();
    res.set_content_provider(list->json.size(), "application/json",
                             [list](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(list->json.data() + offset, length);
                             });
  });

  http_->Get(p + "/info", [this](const httplib::Request&, httplib::Response& res) {
    auto doc = info_ ? info_->get() : nullptr;
    if (!doc) return text(res, 404, "no info document");
    res.set_content_provider(doc->size(), "application/json",
                             [doc](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(doc->data() + offset, length);
                             });
  });

  http_->Post(p + "/zip", [this](const httplib::Request& req, httplib::Response& res) {
    auto list = index_->current();
    auto parsed = parseZipRequest(req.body, *list);
    if (!parsed) {
      log_(peer(req) + " zip refused: " + printable(parsed.error().text(), 200));
      return text(res, 400, parsed.error().text());
    }
    auto items = std::make_shared<std::vector<ZipItem>>(std::move(parsed->items));
    res.set_header("X-Total-Size", std::to_string(parsed->totalSize));
    std::optional<uint64_t> length = zipLength(*items, cache_, forceZip64);
    std::string who = peer(req);
    auto stream = [this, items, length, who](httplib::DataSink& sink) {
      ZipOptions zo;
      zo.forceZip64 = forceZip64;
      zo.cancelled = [this] { return stopping_ && steadyNs() >= abortAt_.load(); };
      zo.onStale = [this](const std::string& name) {
        log_("zip: " + name + " changed since it was listed; rescanning");
        watcher_->requestRescan(false);
      };
      uint64_t sent = 0;
      ZipSink out = [&](const char* d, size_t n) {
        if (!sink.write(d, n)) return false;
        sent += n;
        return true;
      };
      Error e = writeZip(index_->realRoot(), *items, out, zo, &cache_, length);
      if (e) {
        log_(who + " zip aborted after " + std::to_string(sent) + " bytes: " + e.text());
        return false;
      }
      log_(who + " zip: " + std::to_string(items->size()) + " files, " + std::to_string(sent) +
           " bytes" + (length ? "" : " (chunked)"));
      return true;
    };
    if (length) {
      res.set_content_provider(
          *length, "application/zip",
          [stream](size_t, size_t, httplib::DataSink& sink) { return stream(sink); });
    } else {
      res.set_chunked_content_provider("application/zip",
                                       [stream](size_t, httplib::DataSink& sink) {
                                         if (!stream(sink)) return false;
                                         sink.done();
                                         return true;
                                       });
    }
  });
}

void UpdateServer::run() {
  watcher_->start();
  log_("listening on " + baseURL());
  http_->listen_after_bind();
  watcher_->stop();
}

void UpdateServer::stop(std::chrono::milliseconds grace) {
  abortAt_ = steadyNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count();
  stopping_ = true;
  if (http_) http_->stop();
}

void UpdateServer::reload() {
  if (watcher_) watcher_->requestRescan(true);
}

}  // namespace vorn::server
