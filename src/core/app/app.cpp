// The launcher object's state and life: creation, the page's reads of status,
// server state, info and settings, the update run's start, start-up and
// shut-down, and the events that carry each change to the page.
#include "core/app/app.h"

#include "core/base/fs.h"
#include "core/base/log.h"
#include "core/info/content.h"
#include "core/update/messages.h"
#include "core/update/updater.h"

namespace vorn {

AppPtr NewApp(Config cfg, Platform platform) {
  AppPtr app(new App());
  app->cfg = std::move(cfg);
  app->platform_ = std::move(platform);
  app->settingsPath = vorn::settingsPath();
  app->info = defaultInfo();
  app->settings = loadSettings(app->settingsPath);
  app->last = Status{stage::connecting, msg::kConnecting, 0, "", ""};
  app->server = ServerState{"checking", -1};
  return app;
}

Status App::CurrentStatus() {
  std::lock_guard lk(mu);
  return last;
}

ServerState App::ServerStatus() {
  std::lock_guard lk(mu);
  return server;
}

LauncherInfo App::GetLauncherInfo() {
  std::lock_guard lk(mu);
  return info;  // a deep copy: its own news list and links table
}

void App::StartUpdate() {
  {
    std::lock_guard lk(mu);
    if (running) return;
    running = true;
    ready = false;
  }
  Error refused = tasks_.start([this] { runUpdate(); });
  if (!refused) return;
  // No run, so nothing else clears the flag: a later call must start one.
  {
    std::lock_guard lk(mu);
    running = false;
  }
  logLine("update: " + refused.text());
  // The error stage offers the retry.
  emit({stage::error, std::string(msg::kConnectFailed) + " (" + shortError(refused) + ")", 0, "",
        ""});
}

void App::runUpdate() {
  ContextPtr rc = runCtx ? runCtx : Context::background();
  bool ok;
  if (updateRunner_) {
    ok = updateRunner_(*this, rc);
  } else {
    Updater updater = NewUpdater(
        cfg, [this](const Status& s) { emit(s); }, [this](bool online) { setServerOnline(online); },
        platform_.volumeSerial);
    ok = updater.Run(rc);
  }
  std::lock_guard lk(mu);
  running = false;
  ready = ok;
}

void App::Quit() {
  if (ctx) ctx->quit();
}

void App::Minimise() {
  if (ctx) ctx->minimise();
}

Settings App::GetSettings() {
  std::lock_guard lk(mu);
  return settings;
}

Error App::SetCloseOnStart(bool on) {
  {
    std::lock_guard lk(mu);
    settings.CloseOnStart = on;
  }
  // Overlapping saves share one temporary file: one at a time, each writing the
  // value held in memory when it starts, so the last save leaves the latest value.
  FileWriteLock saveLock(settingsPath);
  Settings current;
  {
    std::lock_guard lk(mu);
    current = settings;
  }
  return saveSettings(settingsPath, current);
}

void App::bindShell(std::shared_ptr<Shell> shell) {
  if (ctx) return;  // set once, never replaced
  ctx = std::move(shell);
  auto [run, cancelRun] = Context::withCancel(Context::background());
  runCtx = run;
  cancel = cancelRun;
}

void App::startup(std::shared_ptr<Shell> shell) {
  bindShell(std::move(shell));
  StartUpdate();
  // Without a task the built-in content simply stays.
  if (Error e = tasks_.start([this] { refreshInfo(); })) logLine("info: " + e.text());
}

void App::shutdown() {
  if (cancel) cancel();
  if (!tasks_.waitFor(kShutdownWait))
    logLine("shutdown: a task of the launcher is still running after " +
            std::to_string(kShutdownWait.count()) + " s");
}

App::~App() {
  if (cancel) cancel();
  tasks_.join();
  watchers_.join();
}

void App::onSecondInstance(const std::vector<std::string>&, const std::string&) {
  {
    std::lock_guard lk(mu);
    hidden = false;
  }
  if (ctx) {
    ctx->unminimise();
    ctx->show();
  }
}

void App::emit(const Status& s) {
  std::lock_guard order(eventMu);
  {
    std::lock_guard lk(mu);
    last = s;
  }
  sendEvent("status", Json(s));
}

void App::setServerOnline(bool online) {
  std::lock_guard order(eventMu);
  ServerState snapshot;
  {
    std::lock_guard lk(mu);
    server.State = online ? "online" : "offline";
    snapshot = server;
  }
  sendEvent("server", Json(snapshot));
}

void App::sendEvent(const std::string& name, const Json& payload) {
  if (!ctx) return;
  ctx->sendEvent(name, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace vorn
