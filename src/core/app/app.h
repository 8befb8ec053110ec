// The launcher object: everything the page shows and that more than one task
// touches, behind one lock, plus the operations the page can call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/platform.h"
#include "core/app/settings.h"
#include "core/app/shell.h"
#include "core/base/config.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/task.h"
#include "core/info/launcher_info.h"
#include "core/update/status.h"

namespace vorn {

struct OptionsState;  // core/options/options.h
class App;
using AppPtr = std::shared_ptr<App>;

AppPtr NewApp(Config cfg, Platform platform = {});

class App : public std::enable_shared_from_this<App> {
 public:
  // Runs one update; true when the game directory is up to date.
  using UpdateRunner = std::function<bool(App& app, const ContextPtr& runCtx)>;

  // How long shutdown waits for the update and info tasks once cancelled.
  static constexpr std::chrono::seconds kShutdownWait{5};

  // Cancels the run context and waits for every task of the launcher,
  // game watchers included. Runs on whichever thread drops the last
  // reference, which is never one of the launcher's own tasks.
  ~App();

  // ---- operations bound to the page ----
  // The shell calls each on a task of its own, one per page call, never on
  // the UI thread: they may block on files, processes or locks, and several
  // run at once beside the launcher's tasks. Any thread may call them; each
  // takes mu only to copy or change fields.
  Status CurrentStatus();                       // any thread
  ServerState ServerStatus();                   // any thread
  LauncherInfo GetLauncherInfo();               // any thread
  void StartUpdate();                           // any thread; starts the update task
  void Quit();                                  // any thread; the shell moves it to its UI thread
  void Minimise();                              // any thread; the shell moves it to its UI thread
  Settings GetSettings();                       // any thread
  Error SetCloseOnStart(bool on);               // any thread but the UI thread: writes the file
  Error OpenLink(const std::string& key);       // any thread; app_info.cpp
  Error OpenURL(const std::string& url);        // any thread; app_info.cpp
  Error StartGame();                            // any thread but the UI thread; app_game.cpp
  OptionsState GetOptions();                    // any thread but the UI thread; app_options.cpp
  Error SetResolution(int64_t index);           // any thread but the UI thread; app_options.cpp
  Error SetOutputAPI(const std::string& name);  // any thread but the UI thread; app_options.cpp

  // ---- shell callbacks ----
  // Stores the shell and creates the run context. UI thread only: the shell
  // calls it before the page loads, so page calls never see them unset.
  void bindShell(std::shared_ptr<Shell> shell);
  // bindShell (unless done already), then starts the first update run and the
  // info fetch and returns. Called once, on a task the shell starts for it
  // (on the UI thread when no task can start).
  void startup(std::shared_ptr<Shell> shell);
  // Cancels the run context and waits, for at most kShutdownWait, for the
  // update and info tasks to end, so that none is left inside the HTTP
  // library when the process tears down. Game watchers are not waited for:
  // a game may run for hours after the launcher has closed. Called once, on
  // the UI thread after its loop has ended.
  void shutdown();
  // A second start's arguments. Any thread but the UI thread: the shell hands
  // them over on a task of its own.
  void onSecondInstance(const std::vector<std::string>& args, const std::string& workingDir);

  // ---- internal operations ----
  // Any thread; the update task sends its statuses and the server's state
  // through them. They take eventMu, then mu.
  void emit(const Status& s);
  void setServerOnline(bool online);
  void refreshInfo();  // the info task only; app_info.cpp
  void gameExited();   // a game's waiter task only; app_game.cpp

  // Any thread.
  const Config& config() const { return cfg; }
  const Platform& platform() const { return platform_; }
  // Replaces the update run (tests, tools). Before startup only: the update
  // task reads it without a lock.
  void setUpdateRunner(UpdateRunner runner) { updateRunner_ = std::move(runner); }
  // The run context, once startup has created it. Any thread after bindShell.
  ContextPtr runContext() const { return runCtx; }
  // Any thread after bindShell.
  std::shared_ptr<Shell> shell() const { return ctx; }

 private:
  friend AppPtr NewApp(Config cfg, Platform platform);
  friend struct AppTestAccess;  // tests reach the guarded fields through it
  App() = default;
  // Sends an event whose payload was taken under mu; eventMu keeps events of one
  // name in the order of their snapshots.
  void sendEvent(const std::string& name, const Json& payload);
  void runUpdate();  // the update task's body

  // Set once by bindShell, on the UI thread before the page loads; read
  // without the lock afterwards.
  std::shared_ptr<Shell> ctx;
  Config cfg;
  ContextPtr runCtx;
  CancelFunc cancel;

  std::mutex mu;  // guards the fields below, up to settingsPath
  bool running = false;
  bool ready = false;
  int64_t launchCount = 0;
  int64_t gamesRunning = 0;
  bool hidden = false;
  Status last;
  LauncherInfo info;
  ServerState server;
  Settings settings;

  std::string settingsPath;  // fixed by NewApp
  Platform platform_;        // fixed by NewApp
  UpdateRunner updateRunner_;
  // Orders event snapshots with their sends. Lock order: eventMu, then mu
  // (emit takes the snapshot under both); mu is never held while taking eventMu.
  std::mutex eventMu;

  // The launcher's own tasks. They reach the App through `this`: the App
  // joins them before it goes, so they never hold it alive themselves.
  TaskGroup tasks_;     // the update and info tasks
  TaskGroup watchers_;  // one per started game
};

}  // namespace vorn
