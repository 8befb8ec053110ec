// The whole update run against a real HTTP server on loopback.
#include "core/update/updater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/folder_lock.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/net/http_client.h"
#include "core/update/crc32.h"
#include "core/update/download.h"
#include "core/update/free_space.h"
#include "core/update/install.h"
#include "core/update/messages.h"
#include "support/log_capture.h"
#include "support/file_size_limit.h"
#include "support/loopback_server.h"
#include "support/portable.h"
#include "support/thread_count.h"
#include "support/zip_writer.h"

namespace vorn {

// Failures show the status as text, not as bytes.
void PrintTo(const Status& s, std::ostream* os) {
  *os << "{" << s.Stage << ", \"" << s.Message << "\", " << s.Percent << ", \"" << s.Detail
      << "\", \"" << s.Speed << "\"}";
}

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A zip archive with stored entries, as a server would send one.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  test::ZipWriter zip;
  // Zip external attributes hold the Unix mode in their upper 16 bits, hence the shift; 0100644 is
  // a regular file without execute bits.
  for (const auto& [name, data] : entries)
    zip.add({name, data, test::ZipWriter::kStored, test::ZipWriter::kUnix, 0100644u << 16});
  return zip.bytes();
}

// The list's size and hash are computed from content, and packages are filled from it too, so the
// two agree unless a test steps in with rawList, makeZip or zipMode.
struct ServedFile {
  std::string name, content, repeat;
};

// An update server: a grouped file list and packages made from it on request.
struct UpdateServer {
  std::vector<std::vector<ServedFile>> groups;
  // Guards the records the handlers write from server threads. Tests set the plain fields before
  // start() and read the records without the lock, which holds only because the run has returned
  // by then.
  std::mutex m;
  int versionCode = 200;
  int checkCode = 200;
  std::optional<std::string> rawList;  // served instead of the groups
  // "slow" merely delays a normal package, "garbage" and "empty" replace its bytes, and "cut",
  // "endless" and "trickle" change how it is sent. A set cutFirstAfter is looked at before those
  // last three and wins over them.
  std::string zipMode;  // "", "503", "cut", "empty", "garbage", "slow", "trickle", "endless"
  std::atomic<bool> holdList{false};  // /check answers only once this is false again
  // Builds the package instead of storedZip.
  std::function<std::string(const std::vector<std::pair<std::string, std::string>>&)> makeZip;
  // The first package ends after this many bytes, its stated length unchanged.
  std::optional<size_t> cutFirstAfter;
  std::vector<size_t> packageSizes;  // of each package, as made
  // Counts package bytes only for normal answers and for the one shortened by cutFirstAfter; the
  // "cut", "endless" and "trickle" answers leave it unchanged.
  std::atomic<size_t> bytesSent{0};
  // One entry per POST, with the names in the order the client sent them. It is recorded before
  // the mode is acted on, so a request answered with 503 is counted as well.
  std::vector<std::vector<std::string>> zipRequests;
  // The client's port identifies its connection: a port found in both sets means that a package
  // request reused a connection opened for the version check or the list.
  std::set<int> listPorts, zipPorts;
  // Declared last and so destroyed first, while the fields that the handlers reach through this
  // still exist.
  test::LoopbackServer s;

  // Takes no lock because the /check handler calls it with m already held, and std::mutex cannot
  // be locked twice by one thread. A group without files becomes an empty inner array, so it still
  // counts towards the number of groups.
  std::string listJson() {
    Json list = Json::array();
    for (const auto& g : groups) {
      Json jg = Json::array();
      for (const auto& f : g)
        jg.push_back({{"name", f.name},
                      {"size", f.content.size()},
                      {"hash", crc32Update(0, f.content.data(), f.content.size())},
                      {"repeat", f.repeat}});
      list.push_back(jg);
    }
    return list.dump();
  }

  // Registers the three handlers and only then starts the server. They capture this and read the
  // settings when a request comes in, so a second run against the same server sees the same
  // settings and adds to the same records.
  void start() {
    // The captured path segment is accepted whatever it holds; versionCode alone decides the
    // answer.
    s.srv.Get(R"(/dl/version/([^/]+)/1)",
              [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lk(m);
                listPorts.insert(req.remote_port);
                res.status = versionCode;
                res.set_content("ok", "text/plain");
              });
    s.srv.Get("/dl/check", [this](const httplib::Request& req, httplib::Response& res) {
      while (holdList) std::this_thread::sleep_for(5ms);
      // Locked only after the hold has ended. A held request that kept m would also block the
      // version handler, and the test that needs a failing version check beside a hanging list
      // could not work.
      std::lock_guard lk(m);
      listPorts.insert(req.remote_port);
      res.status = checkCode;
      res.set_content(rawList ? *rawList : listJson(), "application/json");
    });
    s.srv.Post("/dl/zip", [this](const httplib::Request& req, httplib::Response& res) {
      std::vector<std::pair<std::string, std::string>> entries;
      std::string mode;
      {
        // The lock covers the bookkeeping and the copying of contents, not the later sleep or the
        // building of the package, so a slow answer does not stall other requests.
        std::lock_guard lk(m);
        mode = zipMode;
        zipPorts.insert(req.remote_port);
        std::vector<std::string> names;
        for (const auto& f : Json::parse(req.body)) names.push_back(f["name"]);
        zipRequests.push_back(names);
        // Entries follow the order of the request, not that of the list; tests that cut a package
        // at a given entry depend on this. A name found in no group is left out without an error.
        for (const auto& n : names)
          for (const auto& g : groups)
            for (const auto& f : g)
              if (f.name == n) entries.emplace_back(n, f.content);
      }
      if (mode == "503") {
        res.status = 503;
        return;
      }
      if (mode == "slow") std::this_thread::sleep_for(1200ms);
      // Shared ownership, because httplib calls a content provider after this handler has
      // returned, when a local string would be gone. "garbage" and "empty" are chosen ahead of
      // makeZip.
      auto zip = std::make_shared<std::string>(mode == "garbage" ? std::string(100, 'x')
                                               : mode == "empty" ? std::string()
                                               : makeZip         ? makeZip(entries)
                                                                 : storedZip(entries));
      std::optional<size_t> cut;
      {
        std::lock_guard lk(m);
        packageSizes.push_back(zip->size());
        // Taking the value also clears it, so just one package is shortened and the next try gets
        // a whole one.
        cut = std::exchange(cutFirstAfter, std::nullopt);
      }
      if (cut) {
        // The full size is stated but the provider gives up at the cut. With a cut of 10, the call
        // at offset 0 sends 10 bytes and the call at offset 10 returns false, which ends the
        // response short of its stated length. The min keeps a cut beyond the end from reading
        // past the package.
        res.set_content_provider(zip->size(), "application/zip",
                                 [this, zip, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset >= *cut) return false;
                                   const size_t n = std::min(*cut, zip->size()) - offset;
                                   sink.write(zip->data() + offset, n);
                                   bytesSent += n;
                                   return true;
                                 });
      } else if (mode == "cut") {
        // States twice the real size: a package of 500 bytes is announced as 1000, sent whole in
        // the first call and then broken off. The client thus gets all the package's bytes and
        // still sees a short answer.
        res.set_content_provider(zip->size() * 2, "application/zip",
                                 [zip](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;
                                   sink.write(zip->data(), zip->size());
                                   return true;
                                 });
      } else if (mode == "endless") {
        // A chunked answer states no length, so the client can find it too large only by counting
        // what arrives. The write fails once the client has gone, and returning that result ends
        // the loop.
        res.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink& sink) {
          static const std::string block(1 << 20, 'z');
          return sink.write(block.data(), block.size());
        });
      } else if (mode == "trickle") {
        // Two bytes every 20 ms: enough for the client to see progress, but never a complete
        // package. It goes on until the client disconnects, so a run against it ends only by
        // cancelling or by a limit of its own.
        res.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(20ms);
          sink.write("PK", 2);
          return sink.is_writable();
        });
      } else {
        bytesSent += zip->size();
        res.set_content(*zip, "application/zip");
      }
    });
    s.start();
  }
  std::string base() const { return s.url() + "/dl"; }
};

// Records what a run reports through its two callbacks. Reports may come from several threads, so
// the callbacks lock m, while errors() and any() read without it and are meant for after the run.
// The callbacks capture this, so the object must outlive the run.
struct Events {
  std::mutex m;
  std::vector<Status> statuses;
  std::vector<bool> online;
  std::function<void(const Status&)> hook;
  EmitFunc emit() {
    return [this](const Status& s) {
      std::function<void(const Status&)> h;
      {
        std::lock_guard lk(m);
        statuses.push_back(s);
        // The hook is copied under the lock and called after its release, so it may block or cause
        // further statuses without a deadlock. The price is that two hooks can run at once; a hook
        // with state of its own must protect it.
        h = hook;
      }
      if (h) h(s);
    };
  }
  // Keeps each report instead of the latest, so comparing with a one-element vector also shows
  // that the run reported the server's state exactly once.
  ServerFunc server() {
    return [this](bool on) {
      std::lock_guard lk(m);
      online.push_back(on);
    };
  }
  std::vector<Status> errors() {
    std::vector<Status> out;
    for (const auto& s : statuses)
      if (s.Stage == "error") out.push_back(s);
    return out;
  }
  bool any(const std::string& stage) {
    for (const auto& s : statuses)
      if (s.Stage == stage) return true;
    return false;
  }
};

// A file that cannot be opened reads as an empty string, so comparing it with non-empty content
// fails as a normal expectation instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so it
// is flushed and closed at the end of the statement, before a following run looks at the file.
void spit(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's folders. What a crashed run with the same name may have left is removed before the
    // folder is made.
    game = fs::temp_directory_path() /
           ("vorn-updater-" + std::to_string(test::processId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(game);
    fs::create_directories(game);
  }
  void TearDown() override { fs::remove_all(game); }

  // Builds a new Updater for each call, so a second call behaves like a fresh start on whatever
  // the folder now holds. Client options and the free-space source are replaced only when given;
  // retryDelays and streaming are taken from the fixture, so set them before calling.
  bool run(UpdateServer& srv, Events& ev, const ContextPtr& ctx = Context::background(),
           const HttpClientOptions* opts = nullptr, FreeSpaceFunc freeSpace = {}) {
    Updater u = NewUpdater(Config{srv.base(), game.string()}, ev.emit(), ev.server(),
                           [] { return std::string("00ABCDEF"); });
    if (opts) u.setClientOptions(*opts);
    if (freeSpace) u.setFreeSpaceSource(std::move(freeSpace));
    u.setRetryDelays(retryDelays);
    u.setStreaming(streaming);
    return u.Run(ctx);
  }

  fs::path game;
  // No new try after a cut unless a test asks for them, so a cut shows at once.
  std::vector<std::chrono::milliseconds> retryDelays;
  // When true, entries are installed while the package arrives; when false, the package is first
  // written to GameUpdate.zip in the game folder.
  bool streaming = true;
};

TEST_F(UpdaterTest, BringsEmptyPartlyPresentAndDamagedDirectoryToServerState) {
  UpdateServer srv;
  // The third group is empty on purpose: it must count in the "/4" of the labels and be checked,
  // yet cause no request.
  srv.groups = {
      {{"bin/a.dll", std::string(70000, 'a'), ""}, {"bin/b.dat", "bee", "no"}},
      {{"data/c.txt", "sea", "YES"}, {"data/d.txt", "server's d", ""}},
      {},
      {{"e.bin", "the real e", "yes"}, {"f/g/h.txt", "fine", "yes"}},
  };
  srv.start();
  // d.txt differs from the server's version but is not marked for repeated checks, so being
  // present is enough and it stays. e.bin and h.txt are marked "yes" and compared by content:
  // e.bin differs and is fetched, h.txt matches and is left alone.
  spit(game / "data/d.txt", "local d, not verified");
  spit(game / "e.bin", "damaged e");
  spit(game / "f/g/h.txt", "fine");

  Events ev;
  ASSERT_TRUE(run(srv, ev)) << testing::PrintToString(ev.errors());

  EXPECT_EQ(slurp(game / "bin/a.dll"), std::string(70000, 'a'));
  EXPECT_EQ(slurp(game / "bin/b.dat"), "bee");
  EXPECT_EQ(slurp(game / "data/c.txt"), "sea");
  EXPECT_EQ(slurp(game / "data/d.txt"), "local d, not verified");
  EXPECT_EQ(slurp(game / "e.bin"), "the real e");
  EXPECT_FALSE(fs::exists(game / "GameUpdate.zip"));
  using V = std::vector<std::string>;
  // One request for each group that lacks something, naming only the missing or damaged files:
  // d.txt and h.txt do not appear, and the empty group has no entry.
  EXPECT_EQ(srv.zipRequests,
            (std::vector<V>{{"bin/a.dll", "bin/b.dat"}, {"data/c.txt"}, {"e.bin"}}));
  EXPECT_EQ(ev.online, std::vector<bool>{true});

  // The stages in order, each group's messages labelled.
  ASSERT_GE(ev.statuses.size(), 4u);
  EXPECT_EQ(ev.statuses[0], (Status{"connecting", std::string(msg::kConnecting), 0, "", ""}));
  EXPECT_EQ(ev.statuses[1], (Status{"checking", std::string(msg::kChecking), 0, "", ""}));
  EXPECT_EQ(ev.statuses.back(), (Status{"ready", std::string(msg::kReady), 100, "", ""}));
  std::string order;
  // Skips the two opening statuses and the closing "ready", which carry no group label. For the
  // rest, the text after the last space must look like "[2/4]": five characters, of which those
  // from index 2 on are "/4]".
  for (size_t i = 2; i + 1 < ev.statuses.size(); ++i) {
    const Status& s = ev.statuses[i];
    char c = s.Stage == "checking"      ? 'c'
             : s.Stage == "downloading" ? 'd'
             : s.Stage == "extracting"  ? 'x'
                                        : '?';
    // Repeats of a stage collapse into one letter, so the number of progress reports does not
    // matter. The checks of groups 3 and 4 follow each other directly and share one c, which is
    // why the empty group's own message is searched for separately below.
    if (order.empty() || order.back() != c) order += c;
    std::string label = s.Message.substr(s.Message.rfind(' ') + 1);
    EXPECT_EQ(label.size(), 5u) << s.Message;
    EXPECT_EQ(label.substr(2), "/4]") << s.Message;
  }
  EXPECT_EQ(order, "cdxcdxcdx");  // the empty group [3/4] shows only its check
  bool sawEmptyGroup = false;
  for (const auto& s : ev.statuses)
    if (s.Message == std::string(msg::kCheckingGroup) + "[3/4]") sawEmptyGroup = true;
  EXPECT_TRUE(sawEmptyGroup);
  // The package request went over a connection the run had already opened.
  for (int p : srv.zipPorts) EXPECT_TRUE(srv.listPorts.count(p)) << p;

  // A second run finds nothing to fetch.
  Events again;
  // The server's records run on across both runs, so a request count that is still three means
  // that this run asked for no package.
  ASSERT_TRUE(run(srv, again));
  EXPECT_EQ(srv.zipRequests.size(), 3u);
  EXPECT_FALSE(again.any("downloading"));
  EXPECT_FALSE(again.any("extracting"));
  EXPECT_EQ(again.statuses.back().Stage, "ready");
}

TEST_F(UpdaterTest, EveryFailureEndsInOneErrorStatus) {
  // Each case changes one thing about a working server through setup, which runs before the server
  // starts.
  struct Case {
    const char* what;
    std::function<void(UpdateServer&)> setup;
    std::string message;  // exact when it ends in ")", else a prefix
    // {false} when the version check itself fails, {true} when it passed and something later went
    // wrong.
    std::vector<bool> online;
  };
  // The second group is there to show that the run stops at the first failure: its file must not
  // turn up. Cases that serve a rawList have a single group instead, hence "[1/1]" in their check
  // messages and "[1/2]" in the others.
  const std::vector<std::vector<ServedFile>> twoGroups = {{{"new.txt", "new", ""}},
                                                          {{"other.txt", "o", ""}}};
  const std::string connect = std::string(msg::kConnectFailed) + " (";
  const std::string check = std::string(msg::kCheckFailed) + "[1/1] (";
  const std::string dl = std::string(msg::kDownloadFailed) + "[1/2] (";
  // The hash 4294967296 is 2^32, one more than 32 bits can hold. Backslashes are escaped twice on
  // their way to a message: the JSON text C:\\x stands for the name C:\x, and quoteText doubles
  // the backslash again. Where wording or amounts may vary, the message is given only as a prefix.
  const Case cases[] = {
      {"version 404",
       [](UpdateServer& s) { s.versionCode = 404; },
       connect + "version check: HTTP 404)",
       {false}},
      {"list 503",
       [](UpdateServer& s) { s.checkCode = 503; },
       connect + "check: HTTP 503)",
       {true}},
      {"hash too large",
       [](UpdateServer& s) { s.rawList = R"([[{"name":"a","hash":4294967296}]])"; },
       connect + "check: bad JSON: ",
       {true}},
      {"wrong type",
       [](UpdateServer& s) { s.rawList = R"([[{"name":["a"]}]])"; },
       connect + "check: bad JSON: ",
       {true}},
      {"climbs out",
       [](UpdateServer& s) { s.rawList = R"([[{"name":"../x"}]])"; },
       check + "unsafe file path: \"../x\")",
       {true}},
      {"drive",
       [](UpdateServer& s) { s.rawList = R"([[{"name":"C:\\x"}]])"; },
       check + "unsafe file path: \"C:\\\\x\")",
       {true}},
      {"unc",
       [](UpdateServer& s) { s.rawList = R"([[{"name":"\\\\host\\share\\x"}]])"; },
       check + "unsafe file path: \"\\\\\\\\host\\\\share\\\\x\")",
       {true}},
      {"zip 503", [](UpdateServer& s) { s.zipMode = "503"; }, dl + "zip: HTTP 503)", {true}},
      {"empty package",
       [](UpdateServer& s) { s.zipMode = "empty"; },
       dl + "server sent an empty file)",
       {true}},
      {"cut short", [](UpdateServer& s) { s.zipMode = "cut"; }, dl, {true}},
      {"endless package",
       [](UpdateServer& s) { s.zipMode = "endless"; },
       dl + "zip: package too large: more than ",
       {true}},
      {"not a zip",
       [](UpdateServer& s) { s.zipMode = "garbage"; },
       std::string(msg::kInstallFailed) + "[1/2] (",
       {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A cut keeps the files that arrived whole: each case starts afresh.
    fs::remove_all(game);
    fs::create_directories(game);
    UpdateServer srv;
    srv.groups = twoGroups;
    c.setup(srv);
    srv.start();
    Events ev;
    EXPECT_FALSE(run(srv, ev));
    auto errs = ev.errors();
    ASSERT_EQ(errs.size(), 1u);
    // The error must also be the last status: nothing may be reported after it.
    EXPECT_EQ(ev.statuses.back(), errs[0]);
    // rfind with position 0 can match only at the start, so it works as a "starts with" test.
    if (c.message.back() != ')')
      EXPECT_EQ(errs[0].Message.rfind(c.message, 0), 0u) << errs[0].Message;
    else
      EXPECT_EQ(errs[0].Message, c.message);
    EXPECT_EQ(errs[0].Percent, 0);
    EXPECT_EQ(ev.online, c.online);
    EXPECT_FALSE(fs::exists(game / "GameUpdate.zip"));
    EXPECT_FALSE(fs::exists(game / "other.txt"));  // nothing past the failing group
  }

  // Nobody listening.
  {
    Events ev;
    Updater u2 =
        NewUpdater(Config{"http://127.0.0.1:" + std::to_string(test::closedPort()), game.string()},
                   ev.emit(), ev.server(), {});
    EXPECT_FALSE(u2.Run(Context::background()));
    ASSERT_EQ(ev.errors().size(), 1u);
    EXPECT_EQ(ev.errors()[0].Message.rfind(connect, 0), 0u) << ev.errors()[0].Message;
    EXPECT_EQ(ev.online, std::vector<bool>{false});
  }
}

TEST_F(UpdaterTest, RunFailingAtTheVersionCheckLeavesNoListTaskBehind) {
  UpdateServer srv;
  srv.groups = {{{"a.txt", "a", ""}}};
  srv.versionCode = 503;
  // The version check fails while the list request is still held, so the run has to end its list
  // task itself. A task left waiting would show up as an additional thread in the count below.
  srv.holdList = true;  // every file-list request hangs
  // Room for every hanging request besides the version checks.
  srv.s.srv.new_task_queue = [] { return new httplib::ThreadPool(32); };
  srv.start();
  // Declared after srv and therefore destroyed before it: the held handlers are let go before the
  // server is torn down, also when an ASSERT or the skip leaves the test early.
  struct Release {
    UpdateServer& srv;
    ~Release() { srv.holdList = false; }
  } release{srv};

  // A first run starts what the process keeps for good (the deadline timer).
  Events warm;
  EXPECT_FALSE(run(srv, warm));
  // Taken with the server and its pool already running, so those threads are part of the baseline.
  // A negative count means that the system offers none.
  const int before = test::threadCount();
  if (before < 0) GTEST_SKIP() << "no thread count on this system";
  // Several runs make a leak add up: one thread left by each would put the count five above the
  // baseline.
  for (int i = 0; i < 5; ++i) {
    Events ev;
    EXPECT_FALSE(run(srv, ev));
    ASSERT_EQ(ev.errors().size(), 1u);
    EXPECT_EQ(ev.errors()[0].Message,
              std::string(msg::kConnectFailed) + " (version check: HTTP 503)");
  }
  EXPECT_EQ(test::threadCountSettlingAt(before), before);
}

// The blocking folder holds a subfolder because an empty directory could be removed just as a file
// can, and then there would be nothing to log.
TEST_F(UpdaterTest, PackageThatCannotBeRemovedIsLogged) {
  // An optional, so that the capture can be ended after its lines are copied and before the checks
  // run.
  std::optional<test::LogCapture> log(std::in_place);
  UpdateServer srv;
  srv.groups = {{{"a.txt", "a", ""}}};
  srv.start();
  // A folder where the package goes: it can be neither written nor removed.
  fs::create_directories(game / "GameUpdate.zip" / "inside");
  streaming = false;  // the package is written whole to the game folder first
  Events ev;
  EXPECT_FALSE(run(srv, ev));
  const std::vector<std::string> lines = log->lines();
  log.reset();
  ASSERT_EQ(ev.errors().size(), 1u);
  EXPECT_EQ(ev.errors()[0].Message.rfind(std::string(msg::kDownloadFailed) + "[1/1] (", 0), 0u)
      << ev.errors()[0].Message;
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is fixed, since the reason after the path is worded by the
  // operating system.
  const std::string prefix = "remove " + test::utf8Path(game / "GameUpdate.zip") + ": ";
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
}

TEST_F(UpdaterTest, EmptyListMeansOutdated) {
  // A list without groups is an outcome of its own, not an error: the run returns false, ends in
  // "outdated" and still reports the server as online. An empty array, null and a body of only a
  // byte order mark and a line break all lead there.
  for (const char* body : {"", "[]", "null", "\xEF\xBB\xBF\r\n"}) {
    UpdateServer srv;
    srv.rawList = body;
    srv.start();
    Events ev;
    EXPECT_FALSE(run(srv, ev));
    EXPECT_EQ(ev.statuses.back(), (Status{"outdated", std::string(msg::kOutdated), 0, "", ""}));
    EXPECT_TRUE(ev.errors().empty());
    EXPECT_EQ(ev.online, std::vector<bool>{true});
  }
}

TEST_F(UpdaterTest, SlowServerShowsWaitingThenTimesOut) {
  UpdateServer srv;
  srv.groups = {{{"slow.txt", "slow", ""}}};
  srv.zipMode = "slow";
  srv.start();
  Events ev;
  // The server holds the package back for 1.2 seconds. With the default timeouts that is merely a
  // wait, shown by the waiting text in the download status, and the run succeeds.
  ASSERT_TRUE(run(srv, ev));
  bool waiting = false;
  for (const auto& s : ev.statuses)
    if (s.Stage == "downloading" && s.Detail == std::string(msg::kWaitingForServer)) waiting = true;
  EXPECT_TRUE(waiting);
  EXPECT_EQ(slurp(game / "slow.txt"), "slow");

  // Without this the file would count as present and the second run would request no package, so
  // it could not time out.
  fs::remove(game / "slow.txt");
  HttpClientOptions quick;
  // Well below the server's 1.2 seconds, so the wait for the package's headers runs out first. The
  // version check and the list are answered at once and are not affected.
  quick.responseHeaderTimeout = 300ms;
  Events ev2;
  EXPECT_FALSE(run(srv, ev2, Context::background(), &quick));
  ASSERT_EQ(ev2.errors().size(), 1u);
  EXPECT_EQ(ev2.errors()[0].Message, std::string(msg::kDownloadFailed) + "[1/1] (timeout)");
  EXPECT_FALSE(fs::exists(game / "GameUpdate.zip"));
}

TEST_F(UpdaterTest, CancelledDownloadSendsNoErrorAndLeavesNoPackage) {
  UpdateServer srv;
  srv.groups = {{{"big.bin", "x", ""}}};
  srv.zipMode = "trickle";
  srv.start();
  Events ev;
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // Statuses may come from more than one thread; the atomic exchange lets just one of them start
  // the cancelling thread.
  std::atomic<bool> fired{false};
  // The init-capture gives the hook its own copy of cancel, as structured bindings cannot be
  // captured by name before C++20. std::thread copies it once more, so the detached thread does
  // not depend on the hook staying alive.
  ev.hook = [&, cancel = cancel](const Status& s) {
    // Cancel once bytes are arriving, from another thread as the shell would.
    if (s.Stage == "downloading" && s.Detail != std::string(msg::kWaitingForServer) &&
        !fired.exchange(true))
      std::thread(cancel).detach();
  };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(srv, ev, ctx));
  // The trickling package has no end, so coming back at all shows that the cancel broke off a
  // transfer in progress.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_TRUE(fired);
  EXPECT_TRUE(ev.errors().empty());
  EXPECT_FALSE(fs::exists(game / "GameUpdate.zip"));
  // The last thing reported stays a download status: a cancelled run adds neither an error nor
  // "ready".
  EXPECT_EQ(ev.statuses.back().Stage, "downloading");
}

TEST_F(UpdaterTest, MissingGameFolderIsCreatedWithItsParents) {
  UpdateServer srv;
  srv.groups = {{{"bin/a.txt", "a", ""}}};
  srv.start();
  const fs::path fresh = game / "Games" / "VornOstrel";
  Events ev;
  // Built directly because run() always uses the fixture's folder, while here two levels below it
  // do not exist yet.
  Updater u = NewUpdater(Config{srv.base(), fresh.string()}, ev.emit(), ev.server(), {});
  ASSERT_TRUE(u.Run(Context::background())) << ev.statuses.back().Message;
  EXPECT_EQ(slurp(fresh / "bin/a.txt"), "a");
}

// A folder that cannot be made or is taken by another run stops the run
// before any request, with one error status.
TEST_F(UpdaterTest, UnusableGameFolderEndsAtOnce) {
  spit(game / "file", "a file where a folder should be");
  struct Case {
    const char* what;
    fs::path dir;
    bool lockIt;
    std::string message;
  };
  // The reason is cut as every reason is (a long temporary folder reaches the cut).
  const std::string notADir =
      shortError(Error("mkdir " + (game / "file").string() + ": Not a directory"));
  // Both file cases expect the same text: for the folder file/sub, the error names game/file, the
  // part of the path that is in the way, and not the folder that was asked for.
  const Case cases[] = {
      {"file in the way", game / "file" / "sub", false,
       std::string(msg::kGameFolderFailed) + " (" + notADir + ")"},
      {"folder is a file", game / "file", false,
       std::string(msg::kGameFolderFailed) + " (" + notADir + ")"},
      {"another run holds it", game, true,
       std::string(msg::kFolderBusy) + " (" +
           shortError(Error("another update is running in " + game.string())) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateServer srv;
    srv.groups = {{{"a.txt", "a", ""}}};
    srv.start();
    // Declared outside the if so that the lock lasts until the end of the loop body and is still
    // held while the updater runs.
    FolderLock other;
    if (c.lockIt) {
      // The holder and the run share one process, so this case relies on the lock refusing a
      // second holder within a process as well as between processes.
      auto l = FolderLock::acquire(c.dir.string());
      ASSERT_TRUE(l && l->held());
      other = std::move(*l);
    }
    Events ev;
    Updater u = NewUpdater(Config{srv.base(), c.dir.string()}, ev.emit(), ev.server(), {});
    EXPECT_FALSE(u.Run(Context::background()));
    // "connecting" is reported before the folder is examined, so a folder failure gives exactly
    // two statuses, and no report on the server since it was not contacted.
    ASSERT_EQ(ev.statuses.size(), 2u);
    EXPECT_EQ(ev.statuses[0].Stage, "connecting");
    EXPECT_EQ(ev.statuses[1], (Status{"error", c.message, 0, "", ""}));
    EXPECT_TRUE(ev.online.empty());
    EXPECT_TRUE(srv.listPorts.empty()) << "the server was asked";
    EXPECT_FALSE(fs::exists(game / "a.txt"));
  }
}

TEST_F(UpdaterTest, RunHoldsTheFolderLockUntilItReturns) {
  UpdateServer srv;
  // Two groups, so that the lock is also probed across the step from one group to the next.
  srv.groups = {{{"a.txt", "a", ""}}, {{"b.txt", "b", ""}}};
  srv.start();
  Events ev;
  std::mutex hm;  // the checking workers report too
  std::vector<std::string> heldDuring;
  ev.hook = [&](const Status& s) {
    if (s.Stage == "connecting") return;  // before the lock is taken
    // Getting the lock here means that the run does not hold it. The final "ready" is probed too,
    // so the lock must last beyond the last install step.
    if (FolderLock::acquire(game.string())) {
      std::lock_guard lk(hm);
      heldDuring.push_back(s.Stage + " " + s.Message);
    }
  };
  ASSERT_TRUE(run(srv, ev));
  // gtest evaluates the streamed text only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(heldDuring.empty()) << "free during: " << heldDuring.front();
  auto after = FolderLock::acquire(game.string());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->held());
}

TEST_F(UpdaterTest, FreeSpaceIsCheckedBeforeEachGroupFetchesAByte) {
  const std::vector<std::vector<ServedFile>> groups = {
      {{"a.bin", std::string(3000, 'a'), ""}},
      {{"b.bin", std::string(5000, 'b'), ""}, {"grows.bin", std::string(4000, 'g'), "yes"}},
  };
  // What each group needs, as the run works it out with grows.bin at 1000 bytes.
  auto needOf = [&](size_t g) {
    std::vector<FileMetadata> files;
    for (const auto& f : groups[g])
      files.push_back({f.name, static_cast<int64_t>(f.content.size()), 0, ""});
    return spaceNeeded(game.string(), files, false).total();
  };
  // Must be on disk before needOf is called, because the size of the file being replaced enters
  // the result.
  spit(game / "grows.bin", std::string(1000, 'o'));
  // The first group needs 3000 bytes, all for the new a.bin. The second needs 9000: 5000 for
  // b.bin, 3000 by which grows.bin gets larger, and 1000 for its old content, which may exist
  // beside the new one for a while.
  const uint64_t need1 = needOf(0), need2 = needOf(1);
  ASSERT_GT(need2, need1);

  const std::string noSpace = std::string(msg::kNoSpace);
  auto amounts = [](uint64_t need, uint64_t free) {
    return std::string(" (") + msg::kSpaceNeeded + humanBytes(static_cast<int64_t>(need)) +
           msg::kSpaceFree + humanBytes(static_cast<int64_t>(free)) + ")";
  };
  struct Case {
    const char* what;
    // Gets the number of the question, counted from 0. The run asks once per group, so call 0
    // belongs to the first group and call 1 to the second.
    std::function<std::optional<uint64_t>(size_t call)> free;
    std::string error;  // empty: the run ends ready
    size_t packages;    // package requests made
  };
  // The boundary is checked from both sides: free space equal to the need is enough, while one
  // byte less stops the run before it requests a package.
  const Case cases[] = {
      {"plenty", [](size_t) { return std::optional<uint64_t>(UINT64_MAX); }, "", 2},
      {"exactly enough", [&](size_t c) { return std::optional(c == 0 ? need1 : need2); }, "", 2},
      {"one byte short at once", [&](size_t) { return std::optional(need1 - 1); },
       noSpace + "[1/2]" + amounts(need1, need1 - 1), 0},
      {"short for the second group", [&](size_t c) { return std::optional(c == 0 ? need1 : 1000); },
       noSpace + "[2/2]" + amounts(need2, 1000), 1},
      // A volume that cannot tell its free space does not stop the update.
      {"unknown", [](size_t) { return std::optional<uint64_t>(); }, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game);
    // Puts the old file back for each case, as a successful case replaces it; spit also recreates
    // the folder removed just before.
    spit(game / "grows.bin", std::string(1000, 'o'));
    UpdateServer srv;
    srv.groups = groups;
    srv.start();
    Events ev;
    std::vector<std::string> asked;
    auto source = [&](const std::string& dir) {
      // Recorded first, so the size less one is the index of this very call.
      asked.push_back(dir);
      return c.free(asked.size() - 1);
    };
    test::LogCapture log;
    const bool ok = run(srv, ev, Context::background(), nullptr, source);
    bool logged = false;
    for (const auto& l : log.lines()) logged = logged || l.find("free space") != std::string::npos;
    EXPECT_EQ(logged, std::string(c.what) == "unknown");
    EXPECT_EQ(ok, c.error.empty()) << testing::PrintToString(ev.errors());
    EXPECT_EQ(srv.zipRequests.size(), c.packages);
    // One question for each package fetched, plus one for the group that was refused. "short for
    // the second group" gives 1 + 1 = 2, "one byte short at once" 0 + 1 = 1 and "plenty" 2 + 0 =
    // 2.
    EXPECT_EQ(asked, std::vector<std::string>(c.packages + !ok, game.string()));
    if (c.error.empty()) {
      EXPECT_EQ(slurp(game / "grows.bin"), std::string(4000, 'g'));
      continue;
    }
    auto errs = ev.errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0], ev.statuses.back());
    EXPECT_EQ(errs[0].Message, c.error);
    // The group that had no room is untouched.
    EXPECT_FALSE(fs::exists(game / "b.bin"));
    EXPECT_EQ(slurp(game / "grows.bin"), std::string(1000, 'o'));
    // A shortage in the second group does not undo the first: a.bin stays once its package was
    // installed.
    EXPECT_EQ(fs::exists(game / "a.bin"), c.packages == 1);
  }
}

// Files of a package big enough that one entry is a small part of it.
std::vector<ServedFile> manyFiles(size_t count) {
  std::vector<ServedFile> files;
  for (size_t k = 0; k < count; k++) {
    std::string content;
    // Numbers joined by commas until at least 3000 bytes are reached; file 1 begins "31,38,45,".
    // The content is the same on each call and differs between files, and with only digits and
    // commas it cannot contain a zip signature.
    for (size_t j = 0; content.size() < 3000; j++) content += std::to_string(k * 31 + j * 7) + ",";
    files.push_back({"data/f" + std::to_string(k) + ".bin", content, ""});
  }
  return files;
}

// Expects the first present files whole and the rest absent, with no temporary file or package
// left over. This fits because packages hold the files in list order. The folder itself must exist
// even when present is 0, as the directory iterator throws otherwise.
void expectTree(const fs::path& game, const std::vector<ServedFile>& files, size_t present) {
  for (size_t k = 0; k < files.size(); k++) {
    const fs::path p = game / files[k].name;
    if (k < present)
      EXPECT_EQ(slurp(p), files[k].content) << files[k].name;
    else
      EXPECT_FALSE(fs::exists(p)) << files[k].name;
  }
  for (const auto& e : fs::recursive_directory_iterator(game))
    EXPECT_FALSE(isInstallTempName(e.path().filename().string())) << e.path();
  EXPECT_FALSE(fs::exists(game / "GameUpdate.zip"));
}

TEST_F(UpdaterTest, CutPackageKeepsWholeEntriesAndTheRunResumesByItself) {
  const std::vector<ServedFile> files = manyFiles(40);
  // The same bytes the server will build for a request naming all the files, so offsets measured
  // here are valid for the first package. Later packages hold fewer files and have other offsets.
  const std::string zip = [&] {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& f : files) entries.emplace_back(f.name, f.content);
    return storedZip(entries);
  }();
  // Where each entry's local header begins, and the central directory.
  std::vector<size_t> starts;
  // Searching for the signature is reliable because the generated contents cannot contain it.
  // Stepping by 4 moves past the one just found.
  for (size_t i = 0; (i = zip.find("PK\x03\x04", i)) != std::string::npos; i += 4)
    starts.push_back(i);
  ASSERT_EQ(starts.size(), files.size());
  // The first central directory record, which is also where the data of the last entry ends.
  const size_t central = zip.find("PK\x01\x02");
  struct Case {
    const char* what;
    size_t cut;
    size_t whole;  // entries installed by the cut run
  };
  // Entries before the cut count as whole. A cut 20 bytes into entry 5 falls within its 30-byte
  // fixed header and leaves entries 0 to 4, so 5; one in the data of entry 17 leaves 17. A cut
  // right at the start of entry 30 leaves exactly 30, and from the central directory on all 40
  // have arrived.
  const Case cases[] = {
      {"inside the first header", 10, 0},
      {"inside a header", starts[5] + 20, 5},
      {"inside data", starts[17] + 30 + 18 + 1500, 17},
      {"between entries", starts[30], 30},
      {"after the last entry", central, 40},
      {"inside the central directory", central + 100, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game);
    fs::create_directories(game);
    // Without a new try: the cut shows, and exactly the whole entries stay.
    {
      UpdateServer srv;
      srv.groups = {files};
      srv.cutFirstAfter = c.cut;
      srv.start();
      Events ev;
      retryDelays = {};
      // Fails even where all 40 files arrived whole: without its complete central directory the
      // package still counts as cut.
      EXPECT_FALSE(run(srv, ev));
      ASSERT_EQ(ev.errors().size(), 1u);
      EXPECT_EQ(ev.errors()[0].Message.rfind(std::string(msg::kDownloadFailed) + "[1/1] (", 0), 0u)
          << ev.errors()[0].Message;
      expectTree(game, files, c.whole);
    }
    // With new tries, the run asks for what is missing and ends ready.
    fs::remove_all(game);
    fs::create_directories(game);
    UpdateServer srv;
    srv.groups = {files};
    srv.cutFirstAfter = c.cut;
    srv.start();
    Events ev;
    retryDelays = {0ms, 0ms, 0ms};
    test::LogCapture log;
    ASSERT_TRUE(run(srv, ev)) << testing::PrintToString(ev.errors());
    EXPECT_TRUE(ev.errors().empty());
    EXPECT_EQ(ev.statuses.back().Stage, "ready");
    expectTree(game, files, files.size());
    // When the cut came after the last entry, the new try finds nothing missing and needs no
    // second package. Otherwise a second request fetches the rest, so only the part of the broken
    // entry that had arrived is sent twice, a small share of a package of over 120000 bytes.
    const size_t asked = c.whole == files.size() ? 1 : 2;
    ASSERT_EQ(srv.zipRequests.size(), asked);
    if (asked == 2) {
      // The second request starts at the entry that was broken: after a cut in entry 17 it names
      // 23 files, beginning with data/f17.bin.
      ASSERT_EQ(srv.zipRequests[1].size(), files.size() - c.whole);
      EXPECT_EQ(srv.zipRequests[1][0], files[c.whole].name);
    }
    // Bytes over all tries: the cut package's part and what was missing.
    EXPECT_LE(static_cast<double>(srv.bytesSent), 1.05 * static_cast<double>(zip.size()));
  }
}

TEST_F(UpdaterTest, CutEveryTimeEndsAfterThreeNewTries) {
  const std::vector<ServedFile> files = manyFiles(4);
  UpdateServer srv;
  srv.groups = {files};
  srv.zipMode = "cut";  // the package whole, then short of its stated length
  srv.makeZip = [](const std::vector<std::pair<std::string, std::string>>& entries) {
    // Cut inside the last entry every time: nothing new arrives whole.
    std::string z = storedZip(entries);
    // Ten bytes before the central directory lies inside the last entry's data. The first package
    // thus delivers three of four files; the later ones hold just the fourth and break in the same
    // place.
    return z.substr(0, z.find("PK\x01\x02") - 10);
  };
  srv.start();
  Events ev;
  // Short waits keep the test quick; it is their number, three, that limits the tries.
  retryDelays = {1ms, 1ms, 1ms};
  EXPECT_FALSE(run(srv, ev));
  ASSERT_EQ(ev.errors().size(), 1u);
  EXPECT_EQ(ev.statuses.back(), ev.errors()[0]);
  EXPECT_EQ(srv.zipRequests.size(), 4u);  // the first try and three more
  // Each try asked only for the last file: the others arrived whole the first time.
  for (size_t k = 1; k < 4; k++)
    EXPECT_EQ(srv.zipRequests[k], std::vector<std::string>{files[3].name});
  expectTree(game, files, 3);
}

#ifndef _WIN32
// Content reaches the disk on a thread behind the one that reads the
// package: a write refused there must still fail the run, never let a short
// file take the place of a whole one.
TEST_F(UpdaterTest, DiskRefusingAStreamedFileKeepsTheOldOneAndTheNextRunCompletes) {
  std::vector<ServedFile> files = manyFiles(6);
  UpdateServer old;
  old.groups = {files};
  old.start();
  Events first;
  ASSERT_TRUE(run(old, first)) << testing::PrintToString(first.errors());
  // Keeps the first version's contents for comparison, since files is changed in place below.
  const std::vector<ServedFile> before = files;
  // Version 2: every file changes and is checked; one grows past what the
  // disk takes.
  for (auto& f : files) {
    f.content = "v2 " + f.content;
    // Without "yes" the files from the first run would be accepted for being present, and the new
    // version would not be fetched.
    f.repeat = "yes";
  }
  // 3 MiB and three bytes against a limit of 1 MiB, so writing begins normally and is refused
  // partway through the file.
  files[3].content = std::string(3 << 20, 'x') + "end";
  UpdateServer srv;
  srv.groups = {files};
  srv.start();
  {
    // Lives only in this block: the first attempt meets the limit, and the run after it can write
    // the large file.
    test::FileSizeLimit limit(1 << 20);
    Events ev;
    EXPECT_FALSE(run(srv, ev));
    ASSERT_EQ(ev.errors().size(), 1u) << testing::PrintToString(ev.errors());
    EXPECT_EQ(ev.statuses.back(), ev.errors()[0]);
  }
  // The refused file is the old one, whole; no temporary file is left.
  EXPECT_EQ(slurp(game / files[3].name), before[3].content);
  for (const auto& e : fs::recursive_directory_iterator(game))
    EXPECT_FALSE(isInstallTempName(e.path().filename().string())) << e.path();
  Events again;
  // Works from whatever mix of old and new files the failed run left and must end with the new
  // version throughout.
  ASSERT_TRUE(run(srv, again)) << testing::PrintToString(again.errors());
  expectTree(game, files, files.size());
}
#endif

TEST_F(UpdaterTest, DataDescriptorPackagesInstallAsTheyArriveOrFallBackWhenTheyDisagree) {
  const std::vector<ServedFile> files = {
      {"stored.bin", std::string(5000, 's'), ""},
      {"dir/deflated.txt", manyFiles(1)[0].content, ""},
      {"empty.dat", "", ""},
      {"last.txt", "the last one", ""},
  };
  // Returns a package builder for makeZip. It runs for each request, so with damage set the
  // package fetched the second time carries the same wrong descriptor.
  auto descriptorZip = [](bool damage) {
    return [damage](const std::vector<std::pair<std::string, std::string>>& entries) {
      test::ZipWriter zip;
      uint16_t method = test::ZipWriter::kStored;
      for (const auto& [name, data] : entries) {
        // The method alternates from entry to entry, beginning with stored, so both stored and
        // deflated data are followed by a descriptor: stored.bin and empty.dat are stored, the
        // other two deflated.
        zip.add({name, data, method, test::ZipWriter::kUnix, 0100644u << 16, false, true});
        method = method == test::ZipWriter::kStored ? test::ZipWriter::kDeflate
                                                    : test::ZipWriter::kStored;
      }
      // A data descriptor opens with the signature PK\x07\x08 and its CRC-32 starts at byte 4;
      // flipping one bit there is enough to make it disagree with the data.
      std::string z = zip.bytes();
      // The first descriptor's CRC-32 says otherwise (the directory is right).
      if (damage) z[z.find("PK\x07\x08") + 4] ^= 1;
      return z;
    };
  };
  for (bool damage : {false, true}) {
    SCOPED_TRACE(damage ? "descriptor disagrees" : "descriptors");
    fs::remove_all(game);
    fs::create_directories(game);
    UpdateServer srv;
    srv.groups = {files};
    srv.makeZip = descriptorZip(damage);
    srv.start();
    Events ev;
    test::LogCapture log;
    // Succeeds in the damaged case too, though no new tries are allowed: fetching the package
    // whole is a fallback, not a retry. Read whole, the package can be judged by its central
    // directory, which is right.
    ASSERT_TRUE(run(srv, ev)) << testing::PrintToString(ev.errors());
    expectTree(game, files, files.size());
    size_t fellBack = 0;
    for (const auto& l : log.lines()) fellBack += l.find("fetching it whole") != std::string::npos;
    EXPECT_EQ(fellBack, damage ? 1u : 0u);
    // Installed as it arrived: one request; fetched whole again after the disagreement.
    EXPECT_EQ(srv.zipRequests.size(), damage ? 2u : 1u);
  }
}

#ifndef _WIN32
// Execute bits are known only from the central directory at the end: a file
// taken for a program on the way (by its first bytes) loses the bit when the
// directory says otherwise, and a program the directory names gets it.
TEST_F(UpdaterTest, ExecuteBitsFollowTheCentralDirectory) {
  struct Case {
    const char* name;
    std::string content;
    uint32_t mode;
    bool executable;
  };
  // The contents and the modes are set against each other: two files begin like programs but are
  // not marked as such, and one is marked though its content does not show it. The ELF literal is
  // in two pieces because E is a hex digit and would otherwise be read as part of the \x7f escape.
  const std::vector<Case> cases = {
      {"script-not-a-program.txt", "#!/bin/sh\necho hi\n", 0100644, false},
      {"tool.sh", "#!/bin/sh\necho hi\n", 0100755, true},
      {"plain-program", "no header of a program", 0100755, true},
      {"elf-not-a-program.bin", std::string("\x7f" "ELF data", 8), 0100644, false},
      {"notes.txt", "just text", 0100644, false},
  };
  std::vector<ServedFile> files;
  std::map<std::string, uint32_t> modes;
  for (const Case& c : cases) {
    files.push_back({c.name, c.content, ""});
    modes[c.name] = c.mode;
  }
  UpdateServer srv;
  srv.groups = {files};
  // Captures modes by value, so the builder called on a server thread has its own copy. at()
  // throws for a name without a mode instead of quietly using 0.
  srv.makeZip = [modes](const std::vector<std::pair<std::string, std::string>>& entries) {
    test::ZipWriter zip;
    for (const auto& [name, data] : entries)
      zip.add({name, data, test::ZipWriter::kDeflate, test::ZipWriter::kUnix,
               modes.at(name) << 16});
    return zip.bytes();
  };
  srv.start();
  Events ev;
  ASSERT_TRUE(run(srv, ev)) << testing::PrintToString(ev.errors());
  expectTree(game, files, files.size());
  for (const Case& c : cases) {
    const auto perms = fs::status(game / c.name).permissions();
    EXPECT_EQ((perms & fs::perms::owner_exec) != fs::perms::none, c.executable) << c.name;
  }
  // A single request shows that the bits were corrected on files already streamed, without
  // fetching the package again.
  EXPECT_EQ(srv.zipRequests.size(), 1u);  // installed as it arrived
}
#endif

TEST_F(UpdaterTest, PackageRefusedAtItsLastEntryLeavesTheFolderAsItWas) {
  const std::vector<ServedFile> files = manyFiles(3);
  UpdateServer srv;
  srv.groups = {files};
  // Takes its own copy of the entries so that it can append one nobody asked for. Being last, it
  // is met only after the three proper files have been read.
  srv.makeZip = [](std::vector<std::pair<std::string, std::string>> entries) {
    entries.emplace_back("evil.dll", "MZ not asked for");
    return storedZip(entries);
  };
  srv.start();
  Events ev;
  EXPECT_FALSE(run(srv, ev));
  ASSERT_EQ(ev.errors().size(), 1u);
  EXPECT_EQ(ev.errors()[0].Message,
            std::string(msg::kInstallFailed) + "[1/1] (zip: unrequested file \"evil.dll\")");
  // The files before it were checked, but none took its place.
  expectTree(game, files, 0);
  EXPECT_FALSE(fs::exists(game / "evil.dll"));
  // Retries are off here, so the second request is the fallback that reads the package whole; it
  // meets the same entry, and the run fails for good.
  EXPECT_EQ(srv.zipRequests.size(), 2u);  // read as it arrived, then fetched whole
}

TEST(SpaceNeeded, CountsPackageGrowthAndReplacedFiles) {
  const fs::path dir =
      fs::temp_directory_path() / ("vorn-space-" + std::to_string(test::processId()));
  fs::remove_all(dir);
  spit(dir / "same.bin", std::string(500, 's'));
  spit(dir / "shrinks.bin", std::string(900, 's'));
  spit(dir / "grows.bin", std::string(100, 'g'));
  fs::create_directories(dir / "was_a_folder");
  // Sizes are compared with what is on disk. The folder named like a file does not offset the new
  // size, so its 50 bytes count in full; the name that leaves the base is counted as new, and the
  // negative size adds nothing.
  const std::vector<FileMetadata> files = {
      {"new.bin", 1000, 0, ""},    {"same.bin", 500, 0, ""},    {"shrinks.bin", 300, 0, ""},
      {"grows.bin", 700, 0, ""},   {"was_a_folder", 50, 0, ""}, {"../out", 10, 0, ""},
      {"negative.bin", -5, 0, ""},
  };
  // With true, room for the package itself is added to the need, taken from the same packageBound
  // limit.
  const SpaceNeed spooled = spaceNeeded(dir.string(), files, true);
  EXPECT_EQ(spooled.package, static_cast<uint64_t>(packageBound(files).limit));
  // new 1000, grows +600, folder 50, refused name 10; the others shrink or stay.
  EXPECT_EQ(spooled.growth, 1660u);
  // Every replaced file (500 + 900 + 100) may wait beside its new content.
  EXPECT_EQ(spooled.temporaries, 1500u);
  EXPECT_EQ(spooled.total(), spooled.package + 1660 + 1500);

  // Installed as it arrives: no package.
  const SpaceNeed streamed = spaceNeeded(dir.string(), files, false);
  EXPECT_EQ(streamed.package, 0u);
  EXPECT_EQ(streamed.growth, 1660u);
  EXPECT_EQ(streamed.temporaries, 1500u);

  // Absurd sizes saturate instead of wrapping round.
  const SpaceNeed huge = spaceNeeded(
      dir.string(), {{"a", INT64_MAX, 0, ""}, {"b", INT64_MAX, 0, ""}, {"c", INT64_MAX, 0, ""}},
      false);
  // It takes three such files to overflow: two of 2^63 - 1 bytes add up to 2^64 - 2, which still
  // fits in 64 bits, and the third goes past the end.
  EXPECT_EQ(huge.total(), UINT64_MAX);
  fs::remove_all(dir);
}

TEST(ShortError, Table) {
  // 90 bytes is the longest text kept as it is; the 91st makes it the first 90 followed by three
  // dots.
  const std::string t90(90, 'e');
  // wrap puts text in front but keeps the kind of the inner error, so a timeout is still
  // recognised through several layers and its text is replaced by one word.
  Error deadline = Error::wrap("GET http://x/check: ", deadlineError());
  Error canceled = Error::wrap("zip: ", canceledError());
  struct Case {
    Error err;
    std::string want;
  };
  // For timeouts and cancellations the kind decides and the text is ignored; the last case has the
  // wording of a cancellation without its kind and is therefore passed through unchanged.
  const Case cases[] = {
      {Error("zip: HTTP 503"), "zip: HTTP 503"},
      {Error(t90), t90},
      {Error(t90 + "f"), t90 + "..."},
      // The cut counts bytes and may fall inside a character.
      {Error(std::string(89, 'a') + "\xE0\xB8\x81"), std::string(89, 'a') + "\xE0..."},
      {Error("connect timed out", ErrorKind::timeout), "timeout"},
      {deadline, "timeout"},
      {Error::wrap("outer: ", deadline), "timeout"},
      {canceled, "canceled"},
      {Error::wrap("a: ", Error::wrap("b: ", canceled)), "canceled"},
      {Error("context canceled"), "context canceled"},  // only the kind counts
  };
  for (const auto& c : cases) EXPECT_EQ(shortError(c.err), c.want) << c.err.text();
}

// The first argument is an index from 0, the second the number of groups, so index 1 of 3 is shown
// as the second.
TEST(GroupLabel, CountsFromOne) {
  EXPECT_EQ(groupLabel(1, 3), "[2/3]");
  EXPECT_EQ(groupLabel(0, 1), "[1/1]");
}

}  // namespace
}  // namespace vorn
