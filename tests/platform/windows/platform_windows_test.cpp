// The Win32 platform layer under Wine: process start, title keeper, machine
// identifier and the quoting of command lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <future>
#include <sstream>

#include "core/base/fs.h"
#include "core/base/os.h"
#include "core/game/windowtitle.h"
#include "platform/windows/process_windows.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/sysinfo_windows.h"
#include "platform/windows/utf16.h"
#include "platform/windows/windowtitle_windows.h"
#include "support/portable.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A file that cannot be read comes back as an empty string, so a report the test game never wrote
// shows up as a failed comparison in the caller.
std::string slurp(const std::string& path) {
  auto bytes = readWholeFile(path, std::size_t{64} << 20);
  return bytes ? *bytes : std::string();
}

TEST(Utf16, RoundTripsThaiAndReplacesBrokenBytes) {
  const std::string thai = "เกมวอร์น Ostrel";
  EXPECT_EQ(win::narrow(win::widen(thai)), thai);
  // 0xFF never occurs in UTF-8, so it becomes one U+FFFD and its neighbours survive. The literal
  // is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(win::widen("a\xFF"
                       "b"),
            L"a\uFFFDb");
  // A high surrogate with no low one after it has no UTF-8 form; the expected bytes EF BF BD are
  // U+FFFD.
  EXPECT_EQ(win::narrow(std::wstring(L"x\xD800y")), "x\xEF\xBF\xBDy");
}

// Backslashes are literal unless a quote follows them. A trailing one is therefore doubled only
// when the argument gets a closing quote, as in "C:\My Games\\", and stays single in the unquoted
// C:\Games\Vorn\. For a\"b the backslash is doubled and the quote gets one of its own, three in
// all. An empty argument needs its quotes or it would vanish from the line.
TEST(WindowsQuoting, Table) {
  struct {
    std::string arg, want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"C:\\Games\\Vorn\\", "C:\\Games\\Vorn\\"},
      {"C:\\My Games\\", "\"C:\\My Games\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.want) << c.arg;
  EXPECT_EQ(windowsCommandLine({"C:\\Game Dir\\Ostrel.exe", "Vorn_Run"}),
            "\"C:\\Game Dir\\Ostrel.exe\" Vorn_Run");
}

TEST(VolumeSerial, DriveCAndFailure) {
  std::string id = volumeSerial();
  ASSERT_EQ(id.size(), 8u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  // Failure is the single digit "0", which cannot be confused with a real serial, as those are
  // padded to eight digits.
  EXPECT_EQ(formatVolumeSerial(volumeSerialOf("Q:\\")), "0");  // no such drive
  EXPECT_EQ(formatVolumeSerial(0x00AB01u), "0000AB01");
}

// Gives each test a fresh folder with its own copy of the test game, because the game's mode file
// and its reports lie beside the program. The folder name has Thai letters and a space, so every
// start also exercises UTF-16 conversion and quoting.
class GameStart : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::makeTempDir("vorn-process");
    ASSERT_FALSE(root.empty());
    dir = appendPath(root, "เกม Game Dir");
    ASSERT_EQ(makeDir(dir), 0);
    exe = appendPath(dir, "Ostrel.exe");
    ASSERT_TRUE(CopyFileW(win::widen(VORN_TEST_GAME).c_str(), win::widen(exe).c_str(), FALSE));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(fs::u8path(root), ec);
  }
  // The command line is given both as one raw string and as a list of arguments; the tests expect
  // the raw string to reach the game unchanged.
  ProcessRequest request() const {
    return ProcessRequest{exe, "\"" + exe + "\" Vorn_Run", {exe, "Vorn_Run"}, dir};
  }
  std::string root, dir, exe;
};

TEST_F(GameStart, RawCommandLineAndGameFolderAsWorkingDirectory) {
  WindowsProcessStarter starter;
  auto p = starter.start(request());
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_NE((*p)->pid(), 0u);
  (*p)->wait();
  EXPECT_EQ(slurp(appendPath(dir, "started.txt")), "\"" + exe + "\" Vorn_Run\n" + dir);
}

TEST_F(GameStart, MissingProgramGivesTheSystemsText) {
  WindowsProcessStarter starter;
  ProcessRequest r = request();
  // Only the application path changes; the command line and arguments still name the program that
  // exists, so the start has to fail on this path alone.
  r.application = appendPath(dir, "missing.exe");
  auto p = starter.start(r);
  ASSERT_FALSE(p.ok());
  EXPECT_FALSE(p.error().text().empty());
  // Windows ends its own message texts with a line break, which must not get into the error.
  EXPECT_EQ(p.error().text().find('\n'), std::string::npos) << p.error().text();
}

TEST_F(GameStart, TitleKeeperHoldsTheTitleOnVisibleWindowsOnly) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the game starts.
  std::ofstream(fs::u8path(appendPath(dir, "mode")), std::ios::binary) << "window";
  WindowsProcessStarter starter;
  auto p = starter.start(request());
  ASSERT_TRUE(p.ok()) << p.error().text();
  Win32TitleKeeper keeper;
  auto began = std::chrono::steady_clock::now();
  // Blocks until the game has ended, so titles.txt can be read straight afterwards.
  watchGameProcess(**p, "Vorn Ostrel1", &keeper);
  // The keeper returns once the game has ended (a few seconds), not never:
  // the bound only catches a keeper that outlives its game, with room for a
  // loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  // The visible window took the kept title, while the hidden one still has its own.
  EXPECT_EQ(slurp(appendPath(dir, "titles.txt")), "Vorn Ostrel1\nhidden");
}

TEST(TitleKeeper, AHungWindowDoesNotHoldThePass) {
  // A visible window of this process whose thread stops reading messages.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Hands the window's handle over once it exists, so the keeper cannot run before there is a
  // window to find.
  std::promise<HWND> made;
  std::thread hung([&] {
    HWND w = CreateWindowExW(0, L"STATIC", L"old", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    made.set_value(w);
    WaitForSingleObject(release, INFINITE);
    // A window can be destroyed only by the thread that created it.
    DestroyWindow(w);
  });
  HWND w = made.get_future().get();
  ASSERT_TRUE(w);
  Win32TitleKeeper keeper;
  const auto began = std::chrono::steady_clock::now();
  keeper.setGameWindowTitle(GetCurrentProcessId(), "Vorn Ostrel1");
  // The window is still hung, so a second pass has to come back as well.
  keeper.setGameWindowTitle(GetCurrentProcessId(), "Vorn Ostrel1");
  // A bound against waiting on the window for ever; each pass gives it a second.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  // Must come before the join, as the thread waits for this event without a time limit.
  SetEvent(release);
  hung.join();
  CloseHandle(release);
}

TEST(SingleInstanceLock, LaterStartHandsItsArgumentsOver) {
  // The process number keeps test runs side by side from meeting in the same lock.
  const std::string id = "vorn-test-" + std::to_string(test::processId());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> got;
  auto first = SingleInstance::acquire(id, {}, "C:\\", [&](auto args, auto dir) {
    std::lock_guard lock(mu);
    got.emplace_back(std::move(args), std::move(dir));
    cv.notify_all();
  });
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_TRUE(first->lock);
  EXPECT_FALSE(first->handedOver);

  // Two later starts, one with a Thai folder and an empty argument.
  for (int i = 0; i < 2; i++) {
    // A later start gets no lock and its own callback must stay silent; the arguments go to the
    // callback of the first.
    auto later = SingleInstance::acquire(id, {"--server=http://x/", "", "เกม"}, "D:\\เกม",
                                         [](auto, auto) { ADD_FAILURE() << "not the first"; });
    ASSERT_TRUE(later.ok()) << later.error().text();
    EXPECT_FALSE(later->lock);
    EXPECT_TRUE(later->handedOver);
  }
  std::unique_lock lock(mu);
  // The predicate also covers hand-overs that arrived before the wait began.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() == 2; }));
  for (const auto& [args, dir] : got) {
    EXPECT_EQ(args, (std::vector<std::string>{"--server=http://x/", "", "เกม"}));
    EXPECT_EQ(dir, "D:\\เกม");
  }
  // The callback takes the same mutex, so it is freed before the first start is let go.
  lock.unlock();

  // Once the first lets go, the next start is the first again.
  first->lock.reset();
  auto again = SingleInstance::acquire(id, {}, "C:\\", [](auto, auto) {});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(again->lock);
}

TEST(SingleInstanceLock, AHungFirstStartIsGivenUpOnInBoundedTime) {
  const std::string id = "vorn-test-hung-" + std::to_string(test::processId());
  // Stands for a first start that is alive: the name exists, though nobody owns the mutex.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, win::widen(id).c_str());
  ASSERT_TRUE(mutex);
  // The first start's hand-over window, on a thread that stops reading its
  // messages: a launcher hung (or stuck starting).
  const std::wstring cls = win::widen(id + "-handover");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::promise<HWND> made;
  std::thread hung([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls.c_str();
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, cls.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    made.set_value(w);
    WaitForSingleObject(release, INFINITE);
    DestroyWindow(w);
  });
  ASSERT_TRUE(made.get_future().get());
  // The order matters: first the window exists but never answers, then it is gone and only the
  // mutex is left. Both must end in the same error.
  for (bool withWindow : {true, false}) {
    if (!withWindow) {
      SetEvent(release);
      hung.join();
    }
    const auto began = std::chrono::steady_clock::now();
    auto later = SingleInstance::acquire(id, {"x"}, "C:\\", [](auto, auto) {},
                                         std::chrono::milliseconds(1500));
    ASSERT_FALSE(later.ok());
    // The limit of 1500 ms appears in the text as whole seconds, rounded down to 1.
    EXPECT_NE(later.error().text().find("did not answer within 1 s"), std::string::npos)
        << later.error().text();
    // Only a bound against waiting without end: the wait itself is 1.5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  }
  CloseHandle(release);
  CloseHandle(mutex);
}

TEST(SingleInstanceLock, PayloadRejectsForeignData) {
  std::vector<std::string> args;
  std::string dir;
  EXPECT_FALSE(SingleInstance::decode("", args, dir));
  // The explicit length leaves no terminating zero in the data, so an unterminated text is
  // refused.
  EXPECT_FALSE(SingleInstance::decode(std::string("no end", 6), args, dir));
  // The empty last argument must survive and not merge with the folder that is encoded along with
  // it.
  ASSERT_TRUE(SingleInstance::decode(SingleInstance::encode({"a", ""}, "d"), args, dir));
  EXPECT_EQ(args, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(dir, "d");
}

}  // namespace
}  // namespace vorn
