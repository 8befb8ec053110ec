/*
 * Runs X11TitleKeeper against an Xvfb server and checks which windows a pass retitles. One server
 * is shared by the whole suite, while each test opens its own connection d and its own keeper, and
 * closing d clears that test's windows. Tests create windows on d, sync, call setGameWindowTitle
 * and read the title properties back. The sync matters because the keeper is given just the
 * display name, so it sees nothing that still sits in d's buffer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/linux/windowtitle_x11.h"
#include "support/x11_probe.h"
#include "support/xvfb.h"

namespace vorn {
namespace {

using testing::probeText;

constexpr uint32_t kGame = 4000001;  // the pids are only labels on windows here
constexpr uint32_t kOther = 4000002;

class TitlePass : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb = new testing::Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    // A skip here leaves d and keeper null and the test body unrun, but TearDown still runs, hence
    // its check of d.
    if (!xvfb || xvfb->display().empty()) GTEST_SKIP() << "Xvfb is not available";
    d = XOpenDisplay(xvfb->display().c_str());
    ASSERT_NE(d, nullptr);
    keeper = std::make_unique<X11TitleKeeper>(xvfb->display());
    netName = XInternAtom(d, "_NET_WM_NAME", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
  }
  void TearDown() override {
    keeper.reset();
    if (d) XCloseDisplay(d);  // its windows go with it
  }

  // A window owned by pid, titled through WM_NAME (and _NET_WM_NAME when given).
  Window window(uint32_t pid, const char* wmName, const char* net, bool mapped, Window parent = 0) {
    Window w =
        XCreateSimpleWindow(d, parent ? parent : DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    if (pid) {
      // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the pid is
      // widened first; a pointer to the uint32_t would be read past its end.
      long p = pid;
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&p), 1);
    }
    if (wmName) XStoreName(d, w, wmName);
    if (net)
      XChangeProperty(d, w, netName, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(net), strlen(net));
    if (mapped) XMapWindow(d, w);
    XSync(d, False);
    return w;
  }
  std::string wm(Window w) { return probeText(d, w, XA_WM_NAME); }
  std::string net(Window w) { return probeText(d, w, netName); }
  // Property changes on w that the last pass caused.
  int changesDuring(Window w, const std::function<void()>& f) {
    // Events are selected first and whatever is already queued is thrown away, so the count starts
    // from nothing when f runs.
    XSelectInput(d, w, PropertyChangeMask);
    XSync(d, False);
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
    }
    f();
    XSync(d, False);
    int n = 0;
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      // The server reports a property write even when the value stays the same, so a needless
      // rewrite counts too.
      if (ev.type == PropertyNotify && ev.xproperty.window == w) ++n;
    }
    return n;
  }

  static testing::Xvfb* xvfb;
  Display* d = nullptr;
  Atom netName = None, utf8 = None;
  std::unique_ptr<X11TitleKeeper> keeper;
};
testing::Xvfb* TitlePass::xvfb = nullptr;

TEST_F(TitlePass, TitlesEveryVisibleWindowOfTheGameOnly) {
  Window a = window(kGame, "Main", "Main", true);
  Window b = window(kGame, "Launcher-less", nullptr, true);
  Window hiddenOne = window(kGame, "Hidden", "Hidden", false);
  // Its title resembles the one being set, but the pid decides, so it has to stay as it is.
  Window other = window(kOther, "Vorn Ostrel2", "Vorn Ostrel2", true);
  Window noPid = window(0, "Desktop", nullptr, true);

  keeper->setGameWindowTitle(kGame, "Vorn Ostrel1");
  for (Window w : {a, b}) {
    EXPECT_EQ(wm(w), "Vorn Ostrel1");
    EXPECT_EQ(net(w), "Vorn Ostrel1");
  }
  EXPECT_EQ(wm(hiddenOne), "Hidden");
  EXPECT_EQ(wm(other), "Vorn Ostrel2");
  EXPECT_EQ(wm(noPid), "Desktop");

  // Shown later, it gets the title on the next pass.
  XMapWindow(d, hiddenOne);
  XSync(d, False);
  keeper->setGameWindowTitle(kGame, "Vorn Ostrel1");
  EXPECT_EQ(net(hiddenOne), "Vorn Ostrel1");
}

TEST_F(TitlePass, WritesOnlyWhenTheTitleDiffers) {
  Window same = window(kGame, "Vorn Ostrel1", "Vorn Ostrel1", true);
  Window legacy = window(kGame, "Vorn Ostrel1", nullptr, true);  // WM_NAME only
  EXPECT_EQ(changesDuring(same, [&] { keeper->setGameWindowTitle(kGame, "Vorn Ostrel1"); }), 0);
  // WM_NAME alone is enough when it matches: the pass neither rewrites it nor adds the absent
  // _NET_WM_NAME, which net() reads as empty.
  EXPECT_EQ(changesDuring(legacy, [&] { keeper->setGameWindowTitle(kGame, "Vorn Ostrel1"); }), 0);
  EXPECT_EQ(net(legacy), "");
  Window differs = window(kGame, "Vorn Ostrel1", "Game", true);  // _NET_WM_NAME wins
  // WM_NAME already matches here, yet the differing _NET_WM_NAME makes the window due for a new
  // title; 2 fits one write to each property.
  EXPECT_EQ(changesDuring(differs, [&] { keeper->setGameWindowTitle(kGame, "Vorn Ostrel1"); }), 2);
  EXPECT_EQ(net(differs), "Vorn Ostrel1");

  // A title beyond Latin-1 is read back from _NET_WM_NAME and not rewritten.
  const std::string thai = "วอร์น Ostrel1";
  keeper->setGameWindowTitle(kGame, thai);
  EXPECT_EQ(net(same), thai);
  EXPECT_EQ(wm(same), thai);
  EXPECT_EQ(changesDuring(same, [&] { keeper->setGameWindowTitle(kGame, thai); }), 0);
}

TEST_F(TitlePass, FindsTheClientInsideAWindowManagerFrame) {
  Atom wmState = XInternAtom(d, "WM_STATE", False);
  // WM_STATE holds a state and an icon window: 1 is NormalState, 0 means no icon window.
  long state[2] = {1, 0};
  // A frame made by a process of the window manager's, holding the game's window.
  Window frame = window(kOther, "frame", nullptr, true);
  // The pid on the frame is not the game's, so the search must go on into its children rather than
  // stop at the first owner it meets.
  Window client = window(kGame, "Main", nullptr, true, frame);
  XChangeProperty(d, client, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 2);
  // A bare frame without any owner, one level deeper.
  Window outer = window(0, nullptr, nullptr, true);
  Window inner = window(0, nullptr, nullptr, true, outer);
  Window deep = window(kGame, "Deep", nullptr, true, inner);
  XChangeProperty(d, deep, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 2);
  XSync(d, False);

  keeper->setGameWindowTitle(kGame, "Vorn Ostrel1");
  EXPECT_EQ(net(client), "Vorn Ostrel1");
  EXPECT_EQ(net(deep), "Vorn Ostrel1");
  EXPECT_EQ(wm(frame), "frame");
}

TEST_F(TitlePass, MinimisedWindowsKeepTheTitleWithdrawnOnesDoNot) {
  // A window manager unmaps a minimised window (and its frame) and marks the
  // client IconicState; a window the game withdrew is WithdrawnState or has
  // no WM_STATE at all.
  Atom wmState = XInternAtom(d, "WM_STATE", False);
  auto mark = [&](Window w, long value) {
    long state[2] = {value, 0};
    XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(state), 2);
  };
  constexpr long kWithdrawn = 0, kIconic = 3;
  Window frame = window(kOther, "frame", nullptr, false);
  // Neither the frame nor the client is mapped, so WM_STATE is what tells this window from a
  // withdrawn one.
  Window framed = window(kGame, "Framed", "Framed", false, frame);
  mark(framed, kIconic);
  Window bare = window(kGame, "Bare", "Bare", false);  // a manager that does not reparent
  mark(bare, kIconic);
  Window withdrawn = window(kGame, "Withdrawn", "Withdrawn", false);
  mark(withdrawn, kWithdrawn);
  Window othersMinimised = window(kOther, "Vorn Ostrel2", "Vorn Ostrel2", false);
  mark(othersMinimised, kIconic);
  Window visibleUnmanaged = window(kGame, "Plain", "Plain", true);  // no window manager
  XSync(d, False);

  keeper->setGameWindowTitle(kGame, "Vorn Ostrel1");
  EXPECT_EQ(net(framed), "Vorn Ostrel1");
  EXPECT_EQ(net(bare), "Vorn Ostrel1");
  EXPECT_EQ(net(visibleUnmanaged), "Vorn Ostrel1");
  EXPECT_EQ(net(withdrawn), "Withdrawn");
  EXPECT_EQ(net(othersMinimised), "Vorn Ostrel2");
  EXPECT_EQ(wm(frame), "frame");
}

TEST_F(TitlePass, VanishingWindowsAreNoError) {
  std::atomic<bool> stop{false};
  // Creates and destroys batches of 20 game windows on a connection of its own, so no Display is
  // shared between threads. A pass can then list a window that is gone before its properties are
  // read; Xlib's default error handler ends the process on such a BadWindow, which would take the
  // whole test program down.
  std::thread churn([&] {
    Display* c = XOpenDisplay(xvfb->display().c_str());
    long p = kGame;
    Atom pidAtom = XInternAtom(c, "_NET_WM_PID", False);
    while (!stop) {
      Window ws[20];
      for (auto& w : ws) {
        w = XCreateSimpleWindow(c, DefaultRootWindow(c), 0, 0, 10, 10, 0, 0, 0);
        XChangeProperty(c, w, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&p), 1);
        XStoreName(c, w, "churn");
        XMapWindow(c, w);
      }
      // Flushed before the destroys so that the finished windows reach the server first, leaving a
      // moment in which a pass can find them.
      XFlush(c);
      for (auto w : ws) XDestroyWindow(c, w);
      XFlush(c);
    }
    XCloseDisplay(c);
  });
  for (int i = 0; i < 200; ++i) keeper->setGameWindowTitle(kGame, "Vorn Ostrel1");
  stop = true;
  churn.join();
  // Still working afterwards.
  Window w = window(kGame, "Main", nullptr, true);
  keeper->setGameWindowTitle(kGame, "Vorn Ostrel1");
  EXPECT_EQ(net(w), "Vorn Ostrel1");
}

TEST_F(TitlePass, WithoutAnXServerAPassDoesNothing) {
  Window w = window(kGame, "Main", "Main", true);
  X11TitleKeeper unreachable(":4321");  // no server there
  unreachable.setGameWindowTitle(kGame, "Vorn Ostrel1");
  // The second call checks that a failed connection leaves the keeper able to take another pass
  // without harm.
  unreachable.setGameWindowTitle(kGame, "Vorn Ostrel1");
  EXPECT_EQ(net(w), "Main");
  // The same window does take the title from a keeper that reaches its server.
  keeper->setGameWindowTitle(kGame, "Vorn Ostrel1");
  EXPECT_EQ(net(w), "Vorn Ostrel1");
  EXPECT_EQ(wm(w), "Vorn Ostrel1");
}

}  // namespace
}  // namespace vorn
