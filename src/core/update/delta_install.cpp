// Bringing big files up to date chunk by chunk.
#include "core/update/delta_install.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>

#include "core/base/directories.h"
#include "core/base/log.h"
#include "core/base/os.h"
#include "core/base/task.h"
#include "core/base/unique_fd.h"
#include "core/base/write_all.h"
#include "core/release/chunker.h"
#include "core/update/chunk_store.h"
#include "core/update/crc32.h"
#include "core/update/download.h"
#include "core/update/inflate.h"
#include "core/update/install.h"
#include "core/update/messages.h"
#include "core/update/safe_join.h"

namespace vorn {

namespace {

// How much of an assembled file is written before the disk is asked to
// start on it.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

constexpr size_t kFetchWorkers = 4;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);

std::string parentOf(const std::string& path) {
  size_t cut = lastPathSeparator(path);
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

uint64_t matchKey(uint32_t size, uint32_t crc) { return (uint64_t{size} << 32) | crc; }

// Reads exactly n bytes at offset; false on an error or a file that ends first.
bool readExactly(int fd, uint8_t* out, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    auto r = readAt(fd, out + got, n - got, static_cast<int64_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Cuts the old file with the release's chunker and notes, for each chunk of
// the index, where the old file holds the same bytes, by length and CRC-32.
// No SHA-256 here: the assembled file's SHA-256 is checked against the
// signed release before it replaces anything, so a CRC-32 collision costs a
// fall-back to the package, never wrong bytes; hashing twice would cost a
// second pass over a file of gigabytes.
Error matchOldFile(const ContextPtr& ctx, const std::string& path, DeltaPlan& plan) {
  std::unordered_multimap<uint64_t, size_t> wanted;
  for (size_t i = 0; i < plan.index.chunks.size(); i++) {
    const release::ChunkRef& c = plan.index.chunks[i];
    wanted.emplace(matchKey(c.size, c.crc32), i);
  }
  UniqueFd fd(openFile(path, O_RDONLY));
  if (fd.get() < 0) return {};  // no old file: every chunk comes from the store
  std::vector<uint8_t> buf(4 * release::kChunkMax);
  size_t have = 0, pos = 0;
  uint64_t base = 0;  // file offset of buf[0]
  bool atEnd = false;
  size_t cut = 0;
  for (;;) {
    if (!atEnd && have - pos < release::kChunkMax) {
      std::memmove(buf.data(), buf.data() + pos, have - pos);
      base += pos;
      have -= pos;
      pos = 0;
      while (have < buf.size()) {
        auto n = readFd(fd.get(), buf.data() + have, buf.size() - have);
        if (n < 0 && errno == EINTR) continue;
        // A file that cannot be read on gives what was matched so far.
        if (n <= 0) {
          atEnd = true;
          break;
        }
        have += static_cast<size_t>(n);
      }
    }
    if (pos == have) break;
    const size_t len = release::nextChunkLength(std::span(buf.data() + pos, have - pos), atEnd);
    if (len == 0) break;  // cannot happen with a full window; a guard against looping
    const uint8_t* p = buf.data() + pos;
    auto [first, last] = wanted.equal_range(matchKey(static_cast<uint32_t>(len),
                                                     crc32Update(0, p, len)));
    for (auto it = first; it != last; ++it)
      if (plan.localOffset[it->second] < 0)
        plan.localOffset[it->second] = static_cast<int64_t>(base + pos);
    pos += len;
    plan.oldSize = base + pos;
    if (++cut % 64 == 0 && ctx->cancelled()) return ctx->err();
  }
  return {};
}

// One file's chunk fetch, shared by its workers.
struct FetchJob {
  const DeltaPlan* plan = nullptr;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<int64_t>* received = nullptr;
  std::mutex m;
  std::condition_variable cv;
  size_t running = 0;
  bool noStore = false;  // some chunk no store could give
  Error fatal;           // the cache could not keep a chunk
};

void fetchWorker(const ContextPtr& ctx, HttpClient& client, ChunkStores& stores,
                 const std::string& gameDir, FetchJob& job) {
  std::unique_ptr<Inflater> inflater = newInflater();
  std::vector<uint8_t> bytes;
  auto count = [&job](size_t n) { *job.received += static_cast<int64_t>(n); };
  while (!job.stop) {
    const size_t k = job.next.fetch_add(1);
    if (k >= job.plan->fetch.size()) break;
    const release::ChunkRef& chunk = job.plan->index.chunks[job.plan->fetch[k]];
    for (;;) {
      auto store = stores.current();
      if (!store) {
        std::lock_guard lk(job.m);
        job.noStore = true;
        job.stop = true;
        break;
      }
      Error e = fetchChunk(ctx, client, stores.url(*store), chunk, *inflater, bytes, count);
      if (ctx->cancelled()) {
        job.stop = true;
        break;
      }
      if (!e) {
        if (Error w = writeCachedChunk(gameDir, chunk, bytes.data(), bytes.size())) {
          std::lock_guard lk(job.m);
          if (!job.fatal) job.fatal = w;
          job.stop = true;
        }
        break;
      }
      stores.drop(*store, e);
    }
  }
  std::lock_guard lk(job.m);
  job.running--;
  job.cv.notify_all();
}

enum class Outcome { done, fallback, fatal };

struct FileResult {
  Outcome outcome = Outcome::done;
  Error err;
};

// Downloads the file's missing chunks into the cache on up to four workers,
// reporting the bytes received on this thread meanwhile.
FileResult fetchMissing(const ContextPtr& ctx, HttpClient& client, ChunkStores& stores,
                        const std::string& gameDir, const DeltaPlan& plan,
                        std::atomic<int64_t>& received, int64_t total, const std::string& label,
                        const EmitFunc& emit, speedMeter& meter) {
  if (plan.fetch.empty()) return {};
  FetchJob job;
  job.plan = &plan;
  job.received = &received;
  const size_t workers = std::min(kFetchWorkers, plan.fetch.size());
  std::vector<std::thread> threads;
  for (size_t k = 0; k < workers; k++) {
    {
      std::lock_guard lk(job.m);
      job.running++;
    }
    auto t = startThread([&] { fetchWorker(ctx, client, stores, gameDir, job); });
    if (!t) {
      std::lock_guard lk(job.m);
      job.running--;
      break;
    }
    threads.push_back(std::move(*t));
  }
  if (threads.empty()) {
    // The system refused every thread: one worker here, statuses after it.
    job.running = 1;
    fetchWorker(ctx, client, stores, gameDir, job);
  }
  {
    std::unique_lock lk(job.m);
    while (job.running > 0) {
      job.cv.wait_for(lk, kStatusEvery);
      if (!emit) continue;
      lk.unlock();
      const int64_t got = received.load();
      Status s = downloadStatus(label, got, total, 0);
      s.Speed = meter.update(got);
      emit(s);
      lk.lock();
    }
  }
  for (auto& t : threads) t.join();
  if (ctx->cancelled()) return {Outcome::fatal, ctx->err()};
  if (job.fatal) return {Outcome::fatal, job.fatal};
  if (job.noStore)
    return {Outcome::fallback, Error(plan.file.record.Name + ": no chunk store gave every chunk")};
  return {};
}

// Writes the new file from the old one and the cache into a temporary file,
// checks it whole against the signed release and puts it in place.
FileResult assemble(const std::string& gameDir, const DeltaPlan& plan) {
  const std::string& name = plan.file.record.Name;
  auto fallback = [&](const std::string& why) {
    return FileResult{Outcome::fallback, Error(name + ": " + why)};
  };
  const bool fromOld = std::any_of(plan.localOffset.begin(), plan.localOffset.end(),
                                   [](int64_t o) { return o >= 0; });
  UniqueFd old(fromOld ? openFile(plan.target, O_RDONLY) : -1);
  if (fromOld && old.get() < 0) return fallback("the old file cannot be read again");
  int tempErr = 0;
  auto temp = createInstallTemp(gameDir, tempErr);
  if (!temp) return {Outcome::fallback, Error::wrap(name + ": ", temp.error())};
  struct TempFile {
    UniqueFd fd;
    std::string path;
    ~TempFile() {
      if (!path.empty()) {
        fd.close();
        removeFile(path);
      }
    }
  } out{UniqueFd(temp->first), temp->second};

  release::Sha256 hasher;
  uint32_t crc = 0;
  uint64_t written = 0;
  std::vector<uint8_t> bytes;
  unsigned char head[4] = {};
  for (size_t i = 0; i < plan.index.chunks.size(); i++) {
    const release::ChunkRef& c = plan.index.chunks[i];
    if (plan.localOffset[i] >= 0) {
      bytes.resize(c.size);
      if (!readExactly(old.get(), bytes.data(), c.size, static_cast<uint64_t>(plan.localOffset[i])))
        return fallback("the old file changed while it was read");
    } else if (!readCachedChunk(gameDir, c, bytes)) {
      return fallback("chunk " + release::toHex(c.sha256) + " left the cache");
    }
    if (written == 0) std::memcpy(head, bytes.data(), std::min<size_t>(4, bytes.size()));
    hasher.update(bytes.data(), bytes.size());
    crc = crc32Update(crc, bytes.data(), bytes.size());
    // The disk refusing the new file ends the run: the package would meet
    // the same refusal after a far longer download.
    if (Error e = writeAll(out.fd.get(), bytes.data(), bytes.size(), out.path))
      return {Outcome::fatal, Error::wrap(name + ": ", e)};
    // The disk starts writing while the file is still assembled, so the
    // sync at the end waits for the last pieces only.
    if ((written + bytes.size()) / kWritebackStep != written / kWritebackStep)
      startWriteback(out.fd.get(), written / kWritebackStep * kWritebackStep, kWritebackStep);
    written += bytes.size();
  }
  old.close();
  auto digest = hasher.finish();
  if (!digest) return {Outcome::fatal, digest.error()};
  const ExpectedFile& want = plan.file.want;
  if (want.size && written != *want.size)
    return fallback("assembled " + std::to_string(written) + " bytes, signed release says " +
                    std::to_string(*want.size));
  if (Error e = InstallCheck::checkContent(want, crc, *digest)) return fallback(e.text());
  // A program keeps its execute bit as the package would have given it.
  const bool program = (written >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' &&
                        head[3] == 'F') ||
                       (written >= 2 && head[0] == '#' && head[1] == '!');
  if (program) markExecutable(out.fd.get());
  if (syncFileData(out.fd.get()) != 0)
    return {Outcome::fatal, pathError("fsync", out.path, errno)};
  if (out.fd.close() != 0) return {Outcome::fatal, pathError("close", out.path, errno)};
  const std::string dir = parentOf(plan.target);
  if (Error e = mkdirAll(dir)) return {Outcome::fallback, Error::wrap(name + ": ", e)};
  if (renameReplace(out.path.c_str(), plan.target.c_str()) != 0)
    return {Outcome::fallback, Error::wrap(name + ": ", pathError("rename", plan.target, errno))};
  out.path.clear();
  if (syncFolder(dir) != 0) return {Outcome::fatal, pathError("fsync", dir, errno)};
  return {};
}

}  // namespace

DeltaPlans planDelta(const ContextPtr& ctx, HttpClient& client, ChunkStores& stores,
                     const std::string& gameDir, const std::vector<DeltaFile>& files) {
  DeltaPlans out;
  std::vector<uint8_t> bytes;
  for (const DeltaFile& f : files) {
    auto fallback = [&](const Error& why) {
      logLine("chunks of " + f.record.Name + " not used: " + why.text() +
              "; the package brings the file");
      out.fellBack.push_back(f.record.Name);
    };
    auto target = safeJoin(gameDir, f.record.Name);
    if (!target) {
      fallback(target.error());
      continue;
    }
    auto index = fetchChunkIndex(ctx, client, stores, f.index);
    if (ctx->cancelled()) {
      out.err = ctx->err();
      return out;
    }
    if (!index) {
      fallback(index.error());
      continue;
    }
    if ((f.want.size && index->size != *f.want.size) ||
        (f.want.sha256 && index->sha256 != *f.want.sha256)) {
      fallback(Error("its chunk index describes another file"));
      continue;
    }
    DeltaPlan plan;
    plan.file = f;
    plan.target = std::move(*target);
    plan.index = std::move(*index);
    plan.localOffset.assign(plan.index.chunks.size(), -1);
    if (Error e = matchOldFile(ctx, plan.target, plan)) {
      if (ctx->cancelled()) {
        out.err = ctx->err();
        return out;
      }
      fallback(e);
      continue;
    }
    // The others come from the cache when a cut run left them there, or
    // from a store, once per distinct chunk.
    std::set<release::Sha256Digest> taken;
    for (size_t i = 0; i < plan.index.chunks.size(); i++) {
      if (plan.localOffset[i] >= 0) continue;
      const release::ChunkRef& c = plan.index.chunks[i];
      if (!taken.insert(c.sha256).second) continue;
      if (readCachedChunk(gameDir, c, bytes)) continue;
      plan.fetch.push_back(i);
      plan.fetchBytes += c.stored ? c.stored : c.size;
      plan.fetchSize += c.size;
    }
    out.plans.push_back(std::move(plan));
  }
  return out;
}

DeltaRun applyDelta(const ContextPtr& ctx, HttpClient& client, ChunkStores& stores,
                    const std::string& gameDir, const std::vector<DeltaPlan>& plans,
                    const std::string& label, const EmitFunc& emit) {
  DeltaRun run;
  int64_t total = 0;
  for (const DeltaPlan& p : plans) total += static_cast<int64_t>(p.fetchBytes);
  std::atomic<int64_t> received{0};
  speedMeter meter = newSpeedMeter();
  if (emit && total > 0) emit(downloadStatus(label, 0, total, 0));
  for (const DeltaPlan& plan : plans) {
    FileResult r =
        fetchMissing(ctx, client, stores, gameDir, plan, received, total, label, emit, meter);
    if (r.outcome == Outcome::done) {
      if (emit) emit(Status{stage::extracting, msg::kInstalling + label, 0, "", ""});
      r = assemble(gameDir, plan);
    }
    if (r.outcome == Outcome::fatal) {
      run.err = r.err;
      return run;
    }
    if (r.outcome == Outcome::fallback) {
      logLine("chunks of " + plan.file.record.Name + " not used: " + r.err.text() +
              "; the package brings the file");
      run.fellBack.push_back(plan.file.record.Name);
      continue;
    }
    // Done: the file's chunks leave the cache (a chunk another file still
    // needs is only fetched again).
    std::vector<release::Sha256Digest> used;
    for (size_t i : plan.fetch) used.push_back(plan.index.chunks[i].sha256);
    for (size_t i = 0; i < plan.index.chunks.size(); i++)
      if (plan.localOffset[i] < 0) used.push_back(plan.index.chunks[i].sha256);
    removeCachedChunks(gameDir, used);
  }
  if (emit && total > 0)
    emit({stage::downloading, msg::kDownloaded + label, 100, humanBytes(received.load()), ""});
  return run;
}

}  // namespace vorn
