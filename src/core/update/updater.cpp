// One update run from start to end: the version check beside the file-list
// fetch, then per group change detection, download and installation, each step
// reported as a status.
#include "core/update/updater.h"

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/base/directories.h"
#include "core/base/folder_lock.h"
#include "core/base/log.h"
#include "core/base/os.h"
#include "core/base/task.h"
#include "core/net/http_client.h"
#include "core/update/change_detection.h"
#include "core/update/chunk_store.h"
#include "core/update/delta_install.h"
#include "core/update/download.h"
#include "core/update/install.h"
#include "core/update/install_check.h"
#include "core/update/messages.h"
#include "core/update/protocol.h"
#include "core/update/signed_list.h"
#include "core/update/stream_install.h"
#include "core/update/windows_names.h"

namespace vorn {

namespace {

constexpr size_t kShortErrorLimit = 90;

struct listResult {
  FileList groups;
  Error err;
  const char* message = msg::kConnectFailed;  // the status text of err
  std::shared_ptr<const SignedFiles> signedFiles;  // a signed release's; null: unsigned run
  std::shared_ptr<const ChunkSources> chunks;      // its big files' indexes and stores
};

// Room for exactly one result, so the file-list task can always hand over
// its result and end, even when the run never collects it.
class listQueue {
 public:
  void put(listResult r) {
    {
      std::lock_guard lk(m_);
      slot_ = std::move(r);
    }
    cv_.notify_all();
  }
  listResult take() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return slot_.has_value(); });
    listResult r = std::move(*slot_);
    slot_.reset();
    return r;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<listResult> slot_;
};

// The package is only a carrier: a failed removal does not fail the run (the
// next run writes over it), but it is logged, since the file takes disk space.
void removePackage(const std::string& pkg) {
  if (removeFile(pkg) == 0) return;
  const int err = errno;
  if (err == ENOENT) return;  // never written: the download failed before it began
  logLine(pathError("remove", pkg, err).text());
}

// The changed files that come from the chunk stores (big files of a signed
// release with an index, unless they failed that way earlier in the run).
std::vector<DeltaFile> deltaCandidates(const std::vector<FileMetadata>& changed,
                                       const listResult& list,
                                       const std::set<std::string>& deltaFailed) {
  std::vector<DeltaFile> out;
  if (!list.signedFiles || !list.chunks || list.chunks->stores.empty()) return out;
  for (const FileMetadata& f : changed) {
    auto index = list.chunks->indexes.find(f.Name);
    auto want = list.signedFiles->find(f.Name);
    if (index == list.chunks->indexes.end() || want == list.signedFiles->end() ||
        deltaFailed.count(f.Name))
      continue;
    out.push_back(DeltaFile{f, want->second, index->second});
  }
  return out;
}

}  // namespace

std::string shortError(const Error& err) {
  for (Error e = err; e; e = e.cause())
    if (e.is(ErrorKind::timeout)) return "timeout";
  for (Error e = err; e; e = e.cause())
    if (e.is(ErrorKind::canceled)) return "canceled";
  const std::string& text = err.text();
  if (text.size() > kShortErrorLimit) return text.substr(0, kShortErrorLimit) + "...";
  return text;
}

std::string groupLabel(size_t index, size_t count) {
  return "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "]";
}

Updater::Updater(Config c, EmitFunc e, ServerFunc s, std::function<std::string()> m)
    : cfg(std::move(c)),
      client(std::make_shared<HttpClient>()),
      emit(std::move(e)),
      onServer(std::move(s)),
      machineId(std::move(m)) {}

Updater NewUpdater(Config cfg, EmitFunc emit, ServerFunc onServer,
                   std::function<std::string()> machineId) {
  return Updater(std::move(cfg), std::move(emit), std::move(onServer), std::move(machineId));
}

void Updater::setClientOptions(const HttpClientOptions& opts) {
  client = std::make_shared<HttpClient>(opts);
}

void Updater::serverOnline(bool online) {
  if (onServer) onServer(online);
}

void Updater::fail(const ContextPtr& ctx, const std::string& message, const Error& err) {
  // A run that ends because the launcher is closing shows no error.
  if (ctx->cancelled()) return;
  emit({stage::error, message + " (" + shortError(err) + ")", 0, "", ""});
}

bool Updater::Run(const ContextPtr& ctxIn) {
  ContextPtr ctx = ctxIn ? ctxIn : Context::background();
  const std::string connectFailed = msg::kConnectFailed;

  emit({stage::connecting, msg::kConnecting, 0, "", ""});

  // A new game folder is made here, so a first installation needs no
  // preparation; the lock then keeps a second run out of it until this one
  // returns. Both happen before any request, so a refused run ends at once.
  if (Error e = mkdirAll(cfg.GameDir)) {
    fail(ctx, msg::kGameFolderFailed, e);
    return false;
  }
  Result<FolderLock> lock = FolderLock::acquire(cfg.GameDir);
  if (!lock) {
    fail(ctx, msg::kFolderBusy, lock.error());
    return false;
  }

  // The file list is fetched beside the version check, under a context of
  // its own: every way out of the run cancels that task and joins it, so a
  // failed run leaves no request behind.
  std::pair<ContextPtr, CancelFunc> listScope = Context::withCancel(ctx);
  auto fetchList = [client = client, cfg = cfg, listCtx = listScope.first] {
    if (!cfg.ReleaseKeys.empty()) {
      // A pinned key: the signed release is the list, never /check.
      SignedList s =
          fetchSignedList(listCtx, *client, cfg, static_cast<int64_t>(std::time(nullptr)));
      return listResult{std::move(s.groups), std::move(s.err),
                        s.message ? s.message : msg::kConnectFailed, std::move(s.files),
                        std::move(s.chunks)};
    }
    auto list = fetchFileList(listCtx, *client, cfg.ServerURL);
    listResult r;
    if (list)
      r.groups = std::move(*list);
    else
      r.err = list.error();
    return r;
  };
  auto queue = std::make_shared<listQueue>();
  struct ListTask {
    CancelFunc cancel;
    std::thread thread;
    ~ListTask() {
      cancel();
      if (thread.joinable()) thread.join();
    }
  } listTask{listScope.second, {}};
  if (auto started = startThread([fetchList, queue] { queue->put(fetchList()); }))
    listTask.thread = std::move(*started);

  std::string id = machineId ? machineId() : "";
  if (id.empty()) id = "0";
  if (Error e = checkVersion(ctx, *client, cfg.ServerURL, id)) {
    serverOnline(false);
    fail(ctx, connectFailed, e);
    return false;
  }
  serverOnline(true);
  emit({stage::checking, msg::kChecking, 0, "", ""});

  // Without a task of its own (the system refused one) the list is fetched here.
  listResult list = listTask.thread.joinable() ? queue->take() : fetchList();
  if (!list.err) list.err = caseCollisionOnThisSystem(list.groups);
  if (list.err) {
    fail(ctx, list.message, list.err);
    return false;
  }
  if (list.groups.empty()) {
    emit({stage::outdated, msg::kOutdated, 0, "", ""});
    return false;
  }

  // Big files come from the chunk stores where the release has them; a store
  // that fails once stays out of the whole run, and a file that cannot be
  // had that way is left to the package.
  std::optional<ChunkStores> stores;
  if (list.chunks && !list.chunks->stores.empty()) stores.emplace(list.chunks->stores);
  std::set<std::string> deltaFailed;

  const size_t count = list.groups.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string label = groupLabel(i, count);
    bool stream = streaming;
    size_t tries = 0;
    for (;;) {
      // After a cut or a fall-back the check runs again, so only what is
      // still missing is asked for.
      auto changed = findChangedFiles(ctx, cfg.GameDir, list.groups[i], label, emit);
      if (!changed) {
        fail(ctx, msg::kCheckFailed + label, changed.error());
        return false;
      }
      if (changed->empty()) break;

      // Big files first learn which of their chunks they lack; the rest
      // (and any of them that cannot) go in the package.
      DeltaPlans delta;
      if (std::vector<DeltaFile> candidates = deltaCandidates(*changed, list, deltaFailed);
          !candidates.empty()) {
        delta = planDelta(ctx, *client, *stores, cfg.GameDir, candidates);
        if (delta.err) return false;  // cancelled
        deltaFailed.insert(delta.fellBack.begin(), delta.fellBack.end());
      }
      std::set<std::string> fromChunks;
      for (const DeltaPlan& p : delta.plans) fromChunks.insert(p.file.record.Name);
      std::vector<FileMetadata> packaged;
      for (const FileMetadata& f : *changed)
        if (!fromChunks.count(f.Name)) packaged.push_back(f);

      // The package must bring exactly what is asked for, as its records say.
      auto check = InstallCheck::forRequest(cfg.GameDir, packaged, list.signedFiles.get());
      if (!check) {
        fail(ctx, msg::kInstallFailed + label, check.error());
        return false;
      }
      // Before a byte is fetched: room for the new files (and the package
      // when it is written whole first), and for the chunks of big files.
      std::vector<DeltaSpace> deltaSpace;
      for (const DeltaPlan& p : delta.plans)
        deltaSpace.push_back({p.file.want.size.value_or(0), p.oldSize, p.fetchSize});
      if (Error e = checkFreeSpace(
              cfg.GameDir, addDeltaSpace(spaceNeeded(cfg.GameDir, packaged, !stream), deltaSpace),
              freeSpace)) {
        fail(ctx, msg::kNoSpace + label, e);
        return false;
      }

      if (!delta.plans.empty()) {
        DeltaRun d = applyDelta(ctx, *client, *stores, cfg.GameDir, delta.plans, label, emit);
        if (d.err) {
          fail(ctx, msg::kInstallFailed + label, d.err);
          return false;
        }
        if (!d.fellBack.empty()) {
          // Checked again, so the space for them in the package is counted.
          deltaFailed.insert(d.fellBack.begin(), d.fellBack.end());
          continue;
        }
        if (packaged.empty()) break;
      }

      if (stream) {
        StreamRun r = streamInstall(ctx, *client, cfg.ServerURL, packaged, *check, cfg.GameDir,
                                    label, emit);
        if (r.end == StreamRun::End::installed) break;
        if (r.end == StreamRun::End::failed) {
          fail(ctx, msg::kDownloadFailed + label, r.err);
          return false;
        }
        if (r.end == StreamRun::End::fallback) {
          logLine("package " + label + " not installed as it arrived (" + r.err.text() +
                  "): fetching it whole");
          stream = false;
          continue;
        }
        // Cut: what arrived whole stays; a few more tries, each after a wait.
        if (tries >= retryDelays.size()) {
          fail(ctx, msg::kDownloadFailed + label, r.err);
          return false;
        }
        logLine("package " + label + " cut (" + r.err.text() + "): trying again");
        if (ctx->waitFor(retryDelays[tries++])) return false;  // the run was cancelled
        continue;
      }

      const std::string pkg = appendPath(cfg.GameDir, kPackageName);
      if (Error e = download(ctx, *client, cfg.ServerURL, packaged, pkg, label, emit)) {
        removePackage(pkg);
        fail(ctx, msg::kDownloadFailed + label, e);
        return false;
      }
      Error e = extract(ctx, pkg, cfg.GameDir, label, emit, &*check);
      removePackage(pkg);
      if (e) {
        fail(ctx, msg::kInstallFailed + label, e);
        return false;
      }
      break;
    }
  }

  // Chunks a cut run left for files that are now in place.
  removeChunkCache(cfg.GameDir);
  emit({stage::ready, msg::kReady, 100, "", ""});
  return true;
}

}  // namespace vorn
