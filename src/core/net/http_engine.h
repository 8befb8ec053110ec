// The machinery under HttpClient: one thread per client drives libcurl's
// multi interface, and each request is a transfer shared between that
// thread and the caller's. Not for use outside the client.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/net/byte_ring.h"
#include "core/net/header_block.h"
#include "core/net/http_client.h"

namespace vorn {

// Shared by the caller's thread (send, read) and the engine's thread
// (callbacks). Fields under "m" are guarded by it; the rest belong to the
// engine's thread once the transfer has been handed over.
struct HttpTransfer {
  using Clock = std::chrono::steady_clock;
  // Bytes that the transfer may hold for a reader that is busy elsewhere;
  // beyond that the connection is paused until the reader catches up.
  static constexpr size_t kRingSize = 512 * 1024;
  // A read that finds fewer bytes than this waits a moment for more, so that
  // the reader is not woken for every small piece the network hands over.
  static constexpr size_t kReadBatch = 64 * 1024;
  static constexpr auto kReadBatchWait = std::chrono::milliseconds(5);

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
  // When the body last moved: set at the answer's headers, at every body
  // byte, and while the reader holds the transfer paused.
  std::optional<Clock::time_point> lastBodyByte;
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
  // The engine thread: each turn runs the queued commands, lets libcurl move
  // the transfers, ends the finished and the timed-out ones and then waits.
  void loop();
  void runCommands(const std::vector<Command>& cmds);
  void performTransfers();
  void finishCompleted();
  void noteActiveHops();
  // Ends the transfers past their header or body deadline; answers how long
  // the next one may wait.
  std::chrono::milliseconds expireTimeouts();
  void waitForActivity(std::chrono::milliseconds wait);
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
  std::set<std::string> hosts_;                            // engine thread only
  std::atomic<int64_t> connects_{0};
};

}  // namespace vorn
