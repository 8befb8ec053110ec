// The launcher's game start: the readiness rule, the start itself, hiding the
// window and quitting when the last game it started ends.
#include "core/app/app.h"
#include "core/app/messages.h"
#include "core/base/log.h"
#include "core/base/os.h"
#include "core/game/game_launch.h"
#include "core/game/windowtitle.h"

namespace vorn {

Error App::StartGame() {
  {
    std::lock_guard lock(mu);
    if (!ready) return Error(msg::kWaitForUpdate);
  }

  const std::string path = gameExecutablePath(cfg.GameDir);
  FileStatus st;
  if (statPath(path, st) != 0) return Error(msg::kGameMissing);

  const std::string startFailed = msg::kGameStartFailed;
  std::shared_ptr<ProcessStarter> starter = platform_.processStarter;
  if (!starter) return Error(startFailed + "no process starter on this platform");
  auto started = starter->start(gameStartRequest(cfg.GameDir));
  if (!started) return Error::wrap(startFailed, started.error());
  std::shared_ptr<GameProcess> proc = std::move(*started);

  std::string title;
  bool hide = false;
  {
    std::lock_guard lock(mu);
    ++launchCount;
    title = gameWindowTitle(launchCount);
    ++gamesRunning;
    hide = settings.CloseOnStart;
    if (hide) hidden = true;
  }

  std::shared_ptr<WindowTitleKeeper> keeper = platform_.windowTitles;
  auto watcher = [this, proc, title, keeper] {
    watchGameProcess(*proc, title, keeper.get());
    gameExited();
  };
  Error refused = watchers_.start(watcher);
  if (refused) logLine("game watcher: " + refused.text());

  if (hide && ctx) ctx->hide();
  // Without a task of its own the game is watched here, so that its end is
  // still counted; the page's call then settles when the game ends.
  if (refused) watcher();
  return {};
}

void App::gameExited() {
  bool quit = false;
  {
    std::lock_guard lock(mu);
    --gamesRunning;
    quit = hidden && gamesRunning <= 0;
  }
  if (quit && ctx) ctx->quit();
}

}  // namespace vorn
