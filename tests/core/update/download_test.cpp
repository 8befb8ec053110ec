/*
 * Checks how an update's package is downloaded: first the helpers that format sizes, speeds and
 * progress, against fixed values, then download() itself against an HTTP server on loopback. Each
 * server gets its handlers before it is started, and download() is given a base URL to which it
 * adds "/zip", so a prefix such as "/cut" selects the behaviour under test. Statuses go into a
 * Recorder together with their arrival times and are examined once the call has returned. The last
 * tests cover the upper bound on a package's size, first as a calculation and then as the point
 * where a transfer is broken off.
 */
#include "core/update/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/update/messages.h"
#include "core/update/protocol.h"
#include "support/loopback_server.h"
#include "support/portable.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
namespace fs = std::filesystem;

// The unit is chosen before rounding, so 1048575, one byte short of a MiB, reads "1024.0 KB" and
// not "1.0 MB". TB is the last unit: INT64_MAX is about 2^63 / 2^40 = 8388608 of them. Negative
// counts stay in plain bytes.
TEST(HumanBytes, Table) {
  const int64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB, TiB = GiB * KiB;
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {MiB, "1.0 MB"},
      {12897485, "12.3 MB"},
      {GiB, "1.0 GB"},
      {TiB, "1.0 TB"},
      {1024 * TiB, "1024.0 TB"},
      {INT64_MAX, "8388608.0 TB"},
  };
  for (auto [n, want] : cases) EXPECT_EQ(humanBytes(n), want) << n;
}

// Zero and negative rates give no text at all, while a rate between 0 and 1 still gives "0 B/s".
// Plain bytes are cut, not rounded: 1023.9 becomes 1023.
TEST(FormatSpeed, Table) {
  EXPECT_EQ(formatSpeed(0), "");
  EXPECT_EQ(formatSpeed(-3), "");
  EXPECT_EQ(formatSpeed(0.5), "0 B/s");
  EXPECT_EQ(formatSpeed(1023.9), "1023 B/s");
  EXPECT_EQ(formatSpeed(1.2 * 1024 * 1024), "1.2 MB/s");
}

// The meter is handed its time points, so the test needs no sleeping and its numbers are exact.
// update() takes the running total of bytes, not the amount added since the last call.
TEST(SpeedMeter, FirstEstimateIsMomentaryLaterOnesSmoothed) {
  auto t0 = speedMeter::Clock::now();
  speedMeter m = newSpeedMeter(t0);
  EXPECT_EQ(m.rate, 0);
  // Within the first half second no speed is shown, but the estimate starts.
  EXPECT_EQ(m.update(10000, t0 + 250ms), "");
  // 10000 bytes in 0.25 s; the first estimate is taken whole, not blended with the initial 0.
  EXPECT_DOUBLE_EQ(m.rate, 40000);
  // No time passed: nothing changes, and the estimate is shown as it is.
  EXPECT_EQ(m.update(99999, t0 + 250ms), formatSpeed(40000));
  EXPECT_DOUBLE_EQ(m.rate, 40000);
  // 500 ms itself counts; 0.3 of the momentary 20000/0.25 s and 0.7 of before.
  EXPECT_EQ(m.update(30000, t0 + 500ms), formatSpeed(0.3 * 80000 + 0.7 * 40000));
  EXPECT_DOUBLE_EQ(m.rate, 52000);
  // The 99999 passed with no time elapsed was not stored either. Had it been, the step to 30000
  // would have counted as negative progress instead of 20000 bytes.
  EXPECT_EQ(m.lastBytes, 30000);
}

// A positive stated length decides the percentage, and total is then ignored. Otherwise half of
// total stands in for the length: 2.5 MiB of a 10 MiB total is 2.5 / 5 = 50 %, and 8 MiB would be
// 160 % but is held at 95. With neither number positive the bar stays at 0. The detail names a
// second size only when a length was stated.
TEST(DownloadStatus, Table) {
  const int64_t MiB = 1024 * 1024;
  struct Case {
    int64_t received, stated, total;
    double percent;
    const char* detail;
  };
  const Case cases[] = {
      {512 * 1024, MiB, 0, 50, "512.0 KB / 1.0 MB"},
      {MiB, MiB, 0, 100, "1.0 MB / 1.0 MB"},
      {2 * MiB, MiB, 10 * MiB, 100, "2.0 MB / 1.0 MB"},  // never past 100
      {MiB * 5 / 2, -1, 10 * MiB, 50, "2.5 MB"},
      {MiB * 19 / 4, -1, 10 * MiB, 95, "4.8 MB"},
      {8 * MiB, -1, 10 * MiB, 95, "8.0 MB"},
      {3000, -1, 0, 0, "2.9 KB"},
      {3000, 0, -7, 0, "2.9 KB"},
  };
  for (const auto& c : cases) {
    Status s = downloadStatus("[2/3]", c.received, c.stated, c.total);
    EXPECT_EQ(s.Stage, "downloading");
    EXPECT_EQ(s.Message, std::string(msg::kDownloading) + "[2/3]");
    EXPECT_DOUBLE_EQ(s.Percent, c.percent) << c.received << "/" << c.stated << "/" << c.total;
    EXPECT_EQ(s.Detail, c.detail);
    EXPECT_EQ(s.Speed, "");
  }
}

// Collects statuses under a lock, so the callback may be called from another thread. The function
// from fn() keeps a pointer to the recorder, which must therefore outlive it. The tests read got
// without the lock, after download() has returned.
struct Recorder {
  std::mutex m;
  std::vector<std::pair<std::chrono::steady_clock::time_point, Status>> got;
  EmitFunc fn() {
    return [this](const Status& s) {
      std::lock_guard lk(m);
      got.emplace_back(std::chrono::steady_clock::now(), s);
    };
  }
};

// Binary mode keeps line ends as they are on each platform. A file that cannot be opened reads as
// an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The process id in the folder name keeps test processes running side by side apart. SetUp creates
// the folder but not the package, so a test can check that a refused download left no file.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vorn-download-" + std::to_string(test::processId()));
    fs::create_directories(dir);
    pkg = (dir / "GameUpdate.zip").string();
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  std::string pkg;
  // Listed as large as the biggest package these tests send.
  std::vector<FileMetadata> files{{"a<b>.txt", 3 << 20, 1, "yes"}};
};

TEST_F(DownloadTest, StreamsToFileWithThrottledStatuses) {
  const std::string payload(3 * 1024 * 1024, 'z');
  LoopbackServer s;
  std::string seenBody, seenType;
  s.srv.Post("/zip", [&](const httplib::Request& req, httplib::Response& res) {
    seenBody = req.body;
    seenType = req.get_header_value("Content-Type");
    // About a second in 64 KiB pieces.
    res.set_content_provider(payload.size(), "application/zip",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // The last piece must not reach past the payload. 3 MiB makes 48
                               // pieces, and at 20 ms each the transfer takes at least 0.96 s,
                               // long enough for several throttled statuses and for a speed to
                               // appear.
                               size_t n = std::min<size_t>(65536, payload.size() - offset);
                               std::this_thread::sleep_for(20ms);
                               sink.write(payload.data() + offset, n);
                               return true;
                             });
  });
  s.start();
  HttpClient c;
  Recorder r;
  Error e = download(Context::background(), c, s.url(), files, pkg, "[1/2]", r.fn());
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(slurp(pkg), payload);
  EXPECT_EQ(seenBody, packageRequestBody(files));
  EXPECT_EQ(seenType, "application/json; charset=utf-8");

  // The waiting status, the final one and at least two in between, so that the spacing check below
  // has a pair to compare.
  ASSERT_GE(r.got.size(), 4u);
  EXPECT_EQ(r.got.front().second, (Status{"downloading", std::string(msg::kDownloading) + "[1/2]",
                                          0, std::string(msg::kWaitingForServer), ""}));
  EXPECT_EQ(r.got.back().second,
            (Status{"downloading", std::string(msg::kDownloaded) + "[1/2]", 100, "3.0 MB", ""}));
  bool sawSpeed = false;
  double lastPercent = 0;
  // Leaves out the first and last statuses, which have their own form. Spacing is measured only
  // between two progress statuses, hence from index 2 on; the final status is exempt because it
  // may follow a progress status at once.
  for (size_t i = 1; i + 1 < r.got.size(); ++i) {
    const Status& st = r.got[i].second;
    EXPECT_EQ(st.Message, std::string(msg::kDownloading) + "[1/2]");
    EXPECT_NE(st.Detail.find(" / 3.0 MB"), std::string::npos) << st.Detail;
    EXPECT_GE(st.Percent, lastPercent);
    EXPECT_LE(st.Percent, 100);  // the last piece may land on a status tick
    lastPercent = st.Percent;
    sawSpeed = sawSpeed || !st.Speed.empty();
    // The recorder reads its clock a little after the sender did, so allow
    // for scheduling slack; an unthrottled sender would be ~20 ms apart.
    if (i > 1) {
      EXPECT_GE(r.got[i].first - r.got[i - 1].first, 200ms);
    }
  }
  EXPECT_TRUE(sawSpeed);
}

// So small a body is complete before a progress status is due, which shows that the waiting and
// final statuses do not depend on the throttle.
TEST_F(DownloadTest, FastDownloadSendsOnlyWaitingAndFinal) {
  LoopbackServer s;
  s.srv.Post("/zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1000, 'q'), "application/zip");
  });
  s.start();
  HttpClient c;
  Recorder r;
  ASSERT_FALSE(download(Context::background(), c, s.url(), files, pkg, "[1/1]", r.fn()));
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[1].second,
            (Status{"downloading", std::string(msg::kDownloaded) + "[1/1]", 100, "1000 B", ""}));
}

// The cases share one package path, so their order matters: the check that no file exists must
// follow the 503 case, before a later case can create it.
TEST_F(DownloadTest, Failures) {
  LoopbackServer s;
  s.srv.Post("/zip", [](const httplib::Request& req, httplib::Response& res) {
    const std::string mode = req.get_param_value("m");
    (void)mode;
    res.status = 503;
  });
  s.srv.Post("/empty/zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("", "application/zip");
  });
  // Without a stated length, emptiness shows only when the body ends, unlike in the case above;
  // both must give the same error.
  s.srv.Post("/emptychunked/zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink& sink) {
      sink.done();
      return true;
    });
  });
  s.srv.Post("/cut/zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(5000, "application/zip",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               // Ends the transfer after 1000 of the 5000 stated bytes, so the
                               // client sees a broken connection and not a short but complete
                               // answer.
                               if (offset > 0) return false;
                               sink.write(std::string(1000, 'c').data(), 1000);
                               return true;
                             });
  });
  s.srv.Post("/total/zip", [](const httplib::Request&, httplib::Response& res) {
    // The unpacked size comes from this header: half of 100 is 50 bytes, so the first 30000
    // already hold the bar at 95. Measured against the listed 3 MiB, the whole body would stay
    // below 20 %.
    res.set_header("X-Total-Size", "100");
    res.set_chunked_content_provider("application/zip", [](size_t offset, httplib::DataSink& sink) {
      // Ten pieces of 30000 bytes, 30 ms apart, spread the body over some 300 ms, enough for at
      // least one progress status.
      if (offset >= 300000) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(30ms);
      sink.write(std::string(30000, 't').data(), 30000);
      return true;
    });
  });
  s.start();
  HttpClient c;
  auto bg = Context::background();
  Recorder r;

  EXPECT_EQ(download(bg, c, s.url(), files, pkg, "[1/1]", r.fn()).text(), "zip: HTTP 503");
  EXPECT_FALSE(fs::exists(pkg));  // not created before the answer was good

  EXPECT_EQ(download(bg, c, s.url() + "/empty", files, pkg, "[1/1]", r.fn()).text(),
            "server sent an empty file");
  EXPECT_EQ(download(bg, c, s.url() + "/emptychunked", files, pkg, "[1/1]", r.fn()).text(),
            "server sent an empty file");

  Error cut = download(bg, c, s.url() + "/cut", files, pkg, "[1/1]", r.fn());
  ASSERT_TRUE(cut);
  EXPECT_NE(cut.text().find("/cut/zip"), std::string::npos) << cut.text();

  // No stated length: the bar follows half the unpacked size and holds at 95.
  Recorder tr;
  ASSERT_FALSE(download(bg, c, s.url() + "/total", files, pkg, "[1/1]", tr.fn()));
  ASSERT_GE(tr.got.size(), 3u);
  for (size_t i = 1; i + 1 < tr.got.size(); ++i) {
    EXPECT_EQ(tr.got[i].second.Percent, 95);
    EXPECT_EQ(tr.got[i].second.Detail.find('/'), std::string::npos);
  }
  EXPECT_EQ(fs::file_size(pkg), 300000u);

  // The package file cannot be created.
  LoopbackServer ok;
  ok.srv.Post("/zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("PK", "application/zip");
  });
  ok.start();
  // The parent folder does not exist and download() does not create it. The server's answer is
  // good, so the error can only come from opening the file.
  Error e = download(bg, c, ok.url(), files, (dir / "missing" / "GameUpdate.zip").string(), "[1/1]",
                     r.fn());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.kind(), ErrorKind::notExist) << e.text();
}

TEST(PackageBound, CoversEveryWriterYetStaysNearTheFiles) {
  // The two names are 5 and 12 bytes long, 17 together, and a zip holds each name twice, in the
  // local header and in the central directory; that is the 2 * 17 in the lower bound below.
  PackageBound b = packageBound({{"a.txt", 1000, 0, ""}, {"data/x/b.bin", 1 << 20, 0, ""}});
  EXPECT_EQ(b.count, 2u);
  EXPECT_EQ(b.files, 1000u + (1 << 20));
  // Above the files with their headers, names, descriptors and zip64 fields,
  // and within a few percent of them plus the end records' 64 KiB comment.
  EXPECT_GT(b.limit, 1000 + (1 << 20) + 2 * (30 + 46 + 24 + 28 + 20) + 2 * 17 + 22 + 56 + 20);
  EXPECT_LT(b.limit, (1 << 20) * 106 / 100 + 70000 + 1000);
  // Negative sizes count as nothing; absurd ones saturate.
  EXPECT_EQ(packageBound({{"a", -5, 0, ""}}).files, 0u);
  EXPECT_EQ(packageBound({{"a", INT64_MAX, 0, ""}, {"b", INT64_MAX, 0, ""}}).limit, INT64_MAX);
}

// A server that sends more than the requested files can make, by its stated
// length or by a body that never ends, is cut off with the sizes named.
TEST_F(DownloadTest, PackagePastItsFilesIsRefused) {
  LoopbackServer s;
  // Written by the server's handlers and read by the test, hence atomic. It holds the offset of
  // the latest block asked for, which is the number of bytes already handed over.
  std::atomic<uint64_t> sent{0};
  const std::string block(1 << 20, 'z');
  s.srv.Post("/stated/zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(10000000000, "application/zip",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               sent = offset;
                               // Passing on the result of write() lets the server give up once the
                               // client has closed the connection; always returning true would not
                               // report that.
                               return sink.write(block.data(), block.size());
                             });
  });
  s.srv.Post("/endless/zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       sent = offset;
                                       return sink.write(block.data(), block.size());
                                     });
  });
  s.start();
  HttpClient c;
  auto bg = Context::background();
  Recorder r;
  const std::vector<FileMetadata> two = {{"a.txt", 3000000, 1, ""}, {"b/c.txt", 5, 2, "yes"}};
  const PackageBound b = packageBound(two);
  const std::string tail =
      ", at most " + std::to_string(b.limit) + " expected for 2 files of 3000005 bytes";

  EXPECT_EQ(download(bg, c, s.url() + "/stated", two, pkg, "[1/1]", r.fn()).text(),
            "zip: package too large: 10000000000 bytes stated" + tail);
  EXPECT_FALSE(fs::exists(pkg));  // refused before a byte was written

  EXPECT_EQ(
      download(bg, c, s.url() + "/endless", two, pkg, "[1/1]", r.fn()).text(),
      "zip: package too large: more than " + std::to_string(b.limit) + " bytes received" + tail);
  // The block that would cross the bound is not written out in full, so the file on disk never
  // exceeds it.
  EXPECT_LE(fs::file_size(pkg), static_cast<uintmax_t>(b.limit));
  // The server is stopped soon after the bound, not at the end of its body.
  s.stop();
  // The 64 MiB of slack allows for blocks the server had already passed to the network buffers
  // before it noticed that the client was gone.
  EXPECT_LT(sent.load(), static_cast<uint64_t>(b.limit) + (64u << 20));
}

}  // namespace
}  // namespace vorn
