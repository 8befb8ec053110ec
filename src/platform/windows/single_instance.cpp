// The single-instance lock on Windows: a named mutex, and the hand-over of a
// second start's arguments through WM_COPYDATA.
#include "platform/windows/single_instance.h"

#include <windows.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/windows/process_windows.h"
#include "platform/windows/utf16.h"

namespace vorn {

namespace {

// Marks our WM_COPYDATA among any other.
constexpr ULONG_PTR kHandOverTag = 0x564F524E;  // "VORN"
// 1,048,576 bytes. The receiver refuses anything larger before copying it; a payload of exactly
// this size still passes.
constexpr size_t kMaxPayload = 1 << 20;

// Both sides derive the class name from the same id, which is how a later start finds the first
// one's window.
std::wstring windowClass(const std::string& id) { return win::widen(id + "-handover"); }

}  // namespace

// Shared by the thread that calls acquire() and the window thread, which keeps a raw pointer to
// it. The object must therefore stay at one address until that thread has been joined.
struct SingleInstance::State {
  HANDLE mutex = nullptr;
  HWND window = nullptr;
  DWORD threadId = 0;
  std::thread thread;
  HandOver onHandOver;
  std::wstring className;

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // CreateWindowExW passes the State pointer along with this message. Messages that arrive
    // earlier find no pointer and go to DefWindowProcW, as does this one afterwards, so that
    // creation goes on.
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA && self) {
      auto* cd = reinterpret_cast<COPYDATASTRUCT*>(lp);
      if (cd->dwData != kHandOverTag || cd->cbData > kMaxPayload) return FALSE;
      // The sender's data is valid only while it waits, so it is copied before ReplyMessage lets
      // the sender go.
      std::string payload(static_cast<const char*>(cd->lpData), cd->cbData);
      std::vector<std::string> args;
      std::string dir;
      if (!decode(payload, args, dir)) return FALSE;
      // Answer the sender first; it is waiting in SendMessage.
      ReplyMessage(TRUE);
      // Runs on the window thread, so the next hand-over waits until the callback returns. The
      // sender already has its answer, and the TRUE below no longer reaches it.
      if (self->onHandOver) self->onHandOver(std::move(args), std::move(dir));
      return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
};

// For workDir "C:\g" and the arguments "-x" and "a b" the result is C:\g, 0, -x, 0, a b, 0: 12
// bytes. No string may contain a zero byte itself, as decode() would split it there.
std::string SingleInstance::encode(const std::vector<std::string>& args,
                                   const std::string& workDir) {
  std::string out = workDir;
  out.push_back('\0');
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

bool SingleInstance::decode(const std::string& payload, std::vector<std::string>& args,
                            std::string& workDir) {
  // The closing zero guarantees that find() below succeeds for each part, so end is never npos.
  if (payload.empty() || payload.back() != '\0') return false;
  size_t start = 0;
  // The first part is the directory even when it is empty: a payload of one zero byte gives an
  // empty workDir and no arguments.
  bool first = true;
  while (start < payload.size()) {
    size_t end = payload.find('\0', start);
    std::string part = payload.substr(start, end - start);
    if (first) {
      workDir = std::move(part);
      first = false;
    } else {
      // Parts are appended; args is not cleared first, so callers pass an empty vector.
      args.push_back(std::move(part));
    }
    start = end + 1;
  }
  return true;
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
  // WM_QUIT makes GetMessageW return 0, which ends the window thread's loop.
  if (state_->threadId) PostThreadMessageW(state_->threadId, WM_QUIT, 0, 0);
  // Joined before the mutex is closed and state_ is freed: the thread still uses State to destroy
  // its window, and the old window is gone by the time the name is released.
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->mutex) CloseHandle(state_->mutex);
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const std::string& id,
                                                         const std::vector<std::string>& args,
                                                         const std::string& workDir,
                                                         HandOver onHandOver,
                                                         std::chrono::milliseconds handOverWait) {
  // The mutex is never owned or waited on; the existence of its name is the lock. Windows drops
  // the name with the last handle, also when the process crashes.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, win::widen(id).c_str());
  if (!mutex) return Error("single instance: " + win32ErrorText(GetLastError()));
  const std::wstring cls = windowClass(id);

  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Keeping this handle would hold the name alive after the first instance has ended.
    CloseHandle(mutex);
    // The first instance may still be setting up its window: look a while,
    // but no longer than handOverWait in all.
    std::string payload = encode(args, workDir);
    // A steady clock, so that setting the system time neither shortens nor prolongs the wait.
    const auto deadline = std::chrono::steady_clock::now() + handOverWait;
    for (;;) {
      // Recomputed on each pass and used as the send timeout too, so tries and pauses together
      // keep to the limit. Less than one millisecond rounds down to 0 and ends the loop.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // Message-only windows are found only by naming HWND_MESSAGE as the parent.
      HWND target = FindWindowExW(HWND_MESSAGE, nullptr, cls.c_str(), nullptr);
      if (target) {
        // Let the running instance take the foreground when it shows itself.
        DWORD pid = 0;
        GetWindowThreadProcessId(target, &pid);
        AllowSetForegroundWindow(pid);
        COPYDATASTRUCT cd{kHandOverTag, static_cast<DWORD>(payload.size()), payload.data()};
        DWORD_PTR result = 0;
        // Delivery alone is not enough: the result must be TRUE, which the window procedure gives
        // only after decoding the payload. A refusal or failed send falls through to the pause and
        // another try.
        if (SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd),
                                SMTO_ABORTIFHUNG, static_cast<UINT>(left.count()), &result) &&
            result == TRUE)
          return Acquired{nullptr, true};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Error("single instance: the running launcher did not answer within " +
                 std::to_string(handOverWait.count() / 1000) + " s; starting on its own");
  }

  auto state = std::make_unique<State>();
  state->mutex = mutex;
  state->onHandOver = std::move(onHandOver);
  state->className = cls;
  std::promise<bool> ready;
  auto readyFuture = ready.get_future();
  State* s = state.get();
  // The receiving window lives on a thread of its own, so a hand-over is
  // delivered whatever the window thread is doing.
  state->thread = std::thread([s, &ready] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = State::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = s->className.c_str();
    RegisterClassW(&wc);
    s->window = CreateWindowExW(0, s->className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, wc.hInstance, s);
    // Written before set_value, so the caller sees both window and threadId once get() returns.
    s->threadId = GetCurrentThreadId();
    ready.set_value(s->window != nullptr);
    if (!s->window) return;
    MSG msg;
    // Ends on 0 for WM_QUIT and also on -1 for an error.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Only the creating thread can destroy the window, and a class can be unregistered only when
    // no window uses it.
    DestroyWindow(s->window);
    UnregisterClassW(s->className.c_str(), GetModuleHandleW(nullptr));
  });
  // Blocks until the thread reports. On failure the thread returns by itself, so join() needs no
  // WM_QUIT; the mutex is closed by hand because State has no destructor to do it.
  if (!readyFuture.get()) {
    state->threadId = 0;
    state->thread.join();
    CloseHandle(mutex);
    return Error("single instance: cannot create the hand-over window");
  }
  // Moving the unique_ptr leaves State where it is, so the thread's pointer stays good. The
  // constructor is private, which rules out make_unique.
  return Acquired{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state))), false};
}

}  // namespace vorn
