// The Win32 shell under Wine with a web view that records what it is asked:
// the window's shape and place, the ordered queue from many threads, window
// operations and a page call answered through the bridge.
#include "platform/windows/win32_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "core/base/json.h"
#include "support/portable.h"

namespace vorn {
namespace {

struct Record {
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> toPage;
};

class RecordingHost : public WebViewHost {
 public:
  explicit RecordingHost(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  Error create(HWND parent, std::function<void(std::string)>) override {
    log(parent ? "create" : "create without parent");
    return {};
  }
  void navigate(const std::string& url) override { log("navigate " + url); }
  void postToPage(const std::string& json) override {
    std::lock_guard lock(r_->mu);
    r_->toPage.push_back(json);
  }
  void resize(int w, int h) override { log("resize " + std::to_string(w) + "x" + std::to_string(h)); }

 private:
  void log(const std::string& s) {
    std::lock_guard lock(r_->mu);
    r_->calls.push_back(s);
  }
  std::shared_ptr<Record> r_;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::makeTempDir("vorn-shell");
    test::setConfigHome(dir);
    app = NewApp(Config{"http://127.0.0.1:1", dir});
    record = std::make_shared<Record>();
    shell = std::make_shared<Win32Shell>(Win32ShellOptions{},
                                         std::make_unique<RecordingHost>(record));
    ASSERT_FALSE(shell->create(app));
  }
  std::string dir;
  AppPtr app;
  std::shared_ptr<Record> record;
  std::shared_ptr<Win32Shell> shell;
};

TEST_F(ShellTest, FramelessFixedCentredWindowWithTheViewInside) {
  HWND w = shell->window();
  ASSERT_TRUE(w);
  LONG style = GetWindowLongW(w, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_FALSE(style & WS_THICKFRAME);  // not resizable
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 960);
  EXPECT_EQ(r.bottom - r.top, 540);
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  POINT want = centredOrigin(area, 960, 540);
  EXPECT_EQ(r.left, want.x);
  EXPECT_EQ(r.top, want.y);
  // The corners lie outside the window's region: transparent there.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(w, region), ERROR);
  EXPECT_FALSE(PtInRegion(region, 0, 0));
  EXPECT_FALSE(PtInRegion(region, 959, 539));
  EXPECT_TRUE(PtInRegion(region, 480, 270));
  DeleteObject(region);
  std::lock_guard lock(record->mu);
  EXPECT_EQ(record->calls,
            (std::vector<std::string>{"create", "resize 960x540",
                                      "navigate https://launcher.vorn.invalid/index.html"}));
}

TEST_F(ShellTest, FollowsTheMonitorScale) {
  HWND w = shell->window();
  // Moved to a 150 % monitor: Windows suggests a rectangle, the window takes
  // it, its rounded region and the view grow with it; back at 100 % all
  // returns to 960 x 540.
  for (UINT dpi : {144u, 96u}) {
    const int width = scaleForDpi(960, dpi), height = scaleForDpi(540, dpi);
    RECT suggested{100, 50, 100 + width, 50 + height};
    SendMessageW(w, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.right - r.left, width);
    EXPECT_EQ(r.bottom - r.top, height);
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(w, region), ERROR);
    EXPECT_FALSE(PtInRegion(region, width - 1, height - 1));
    EXPECT_TRUE(PtInRegion(region, width - 30, height / 2));
    EXPECT_FALSE(PtInRegion(region, width + 5, height / 2));
    DeleteObject(region);
    std::lock_guard lock(record->mu);
    EXPECT_EQ(record->calls.back(), "resize " + std::to_string(width) + "x" + std::to_string(height));
  }
  EXPECT_EQ(scaleForDpi(960, 120), 1200);
  EXPECT_EQ(scaleForDpi(540, 192), 1080);
}

TEST(CentredOrigin, Table) {
  struct {
    RECT area;
    int w, h;
    LONG x, y;
  } cases[] = {
      {{0, 0, 1920, 1080}, 960, 540, 480, 270},
      {{0, 40, 1280, 800}, 960, 540, 160, 150},  // a task bar on top
      {{-1920, 0, 0, 1080}, 960, 540, -1440, 270},
      {{0, 0, 800, 600}, 960, 540, -80, 30},  // larger than the screen
  };
  for (const auto& c : cases) {
    POINT p = centredOrigin(c.area, c.w, c.h);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST_F(ShellTest, EventsFromManyThreadsKeepEachSendersOrder) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; t++) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kEach; i++)
        shell->sendEvent("status", R"({"t":)" + std::to_string(t) + R"(,"i":)" +
                                       std::to_string(i) + "}");
    });
  }
  for (auto& s : senders) s.join();
  shell->quit();
  shell->run();  // returns once the queue reached the quit
  std::lock_guard lock(record->mu);
  ASSERT_EQ(record->toPage.size(), static_cast<size_t>(kThreads * kEach));
  std::map<int, int> next;
  for (const auto& text : record->toPage) {
    Json m = Json::parse(text);
    EXPECT_EQ(m["kind"], "event");
    EXPECT_EQ(m["name"], "status");
    int t = m["payload"]["t"], i = m["payload"]["i"];
    EXPECT_EQ(i, next[t]++) << text;
  }
}

TEST_F(ShellTest, WindowOperationsRunOnTheWindowThread) {
  HWND w = shell->window();
  std::atomic<int> step{0};
  std::thread other([&] {
    shell->show();
    shell->post([&] { step = IsWindowVisible(w) ? 1 : -1; });
    shell->minimise();
    shell->post([&] { step = IsIconic(w) ? 2 : -2; });
    shell->unminimise();
    shell->post([&] { step = !IsIconic(w) ? 3 : -3; });
    shell->hide();
    shell->post([&] { step = !IsWindowVisible(w) ? 4 : -4; });
    shell->quit();
  });
  shell->run();
  other.join();
  EXPECT_EQ(step, 4);
  // After quit nothing more is queued or run.
  shell->post([] { ADD_FAILURE() << "ran after quit"; });
}

TEST_F(ShellTest, ADragRequestAfterTheButtonWasReleasedMovesNothing) {
  // The page asks on the pointer's first move; by the time the queue runs the
  // request the button may be up again, and no move loop may start then.
  HWND w = shell->window();
  shell->show();
  RECT before;
  GetWindowRect(w, &before);
  RECT after{};
  shell->onPageMessage(R"({"kind":"drag"})");
  shell->post([&] { GetWindowRect(w, &after); });
  shell->quit();
  shell->run();  // returns: nothing waits for a button that is not held
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
}

TEST_F(ShellTest, PageCallIsAnsweredThroughTheBridge) {
  shell->onPageMessage(R"({"kind":"call","id":7,"op":"GetSettings","args":"[]"})");
  shell->onPageMessage(R"({"kind":"call","id":8,"op":"NoSuchCall","args":"[]"})");
  shell->onPageMessage(R"({"kind":"call","id":"x"})");  // malformed: dropped
  shell->onPageMessage("not json");
  std::thread waiter([&] {
    for (int i = 0; i < 500; i++) {
      {
        std::lock_guard lock(record->mu);
        if (record->toPage.size() >= 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    shell->quit();
  });
  shell->run();
  waiter.join();
  std::lock_guard lock(record->mu);
  ASSERT_EQ(record->toPage.size(), 2u);
  std::map<int, Json> byId;
  for (const auto& text : record->toPage) {
    Json m = Json::parse(text);
    byId[m["id"].get<int>()] = m;
  }
  EXPECT_EQ(byId[7]["ok"], true);
  EXPECT_EQ(byId[7]["json"], R"({"closeOnStart":true})");
  EXPECT_EQ(byId[8]["ok"], false);
}

}  // namespace
}  // namespace vorn
