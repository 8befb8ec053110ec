// Bringing big files up to date chunk by chunk.
#include "core/update/delta_install.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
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
#include "core/base/writeback.h"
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

enum class Outcome { done, fallback, fatal };

struct FileResult {
  Outcome outcome = Outcome::done;
  Error err;
};

// One file's chunk fetch: up to four workers take the missing chunks in the
// order the file needs them, and assembly waits on each one it reaches
// before it is in the cache.
class FetchJob {
 public:
  FetchJob(const ContextPtr& ctx, HttpClient& client, ChunkStores& stores,
           const std::string& gameDir, const DeltaPlan& plan, std::atomic<int64_t>& received)
      : ctx_(ctx), client_(client), stores_(stores), gameDir_(gameDir), plan_(plan),
        received_(received), ready_(plan.fetch.size(), false) {
    for (size_t k = 0; k < plan.fetch.size(); k++) slotOf_.emplace(plan.index.chunks[plan.fetch[k]].sha256, k);
  }
  FetchJob(const FetchJob&) = delete;
  FetchJob& operator=(const FetchJob&) = delete;
  ~FetchJob() { stop(); }

  // Starts the workers. When the system refuses every thread, the chunks
  // are all fetched here before this returns.
  void start() {
    const size_t workers = std::min(kFetchWorkers, plan_.fetch.size());
    for (size_t k = 0; k < workers; k++) {
      {
        std::lock_guard lk(m_);
        running_++;
      }
      auto t = startThread([this] { work(); });
      if (!t) {
        std::lock_guard lk(m_);
        running_--;
        break;
      }
      threads_.push_back(std::move(*t));
    }
    if (threads_.empty() && workers > 0) {
      {
        std::lock_guard lk(m_);
        running_++;
      }
      work();
    }
  }

  // Ends the fetch: the workers finish the chunk in hand and are joined.
  void stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  enum class Wait { ready, notFetched, timeout };

  // Whether the chunk is to be downloaded in this run (else it waits in
  // the cache since planning). Its slot when it is.
  std::optional<size_t> slot(const release::Sha256Digest& sha) const {
    auto it = slotOf_.find(sha);
    if (it == slotOf_.end()) return std::nullopt;
    return it->second;
  }
  // Waits at most `limit` for the chunk in slot k to be verified in the cache.
  Wait waitFor(size_t k, std::chrono::steady_clock::duration limit) {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, limit, [&] { return ready_[k] || running_ == 0; });
    if (ready_[k]) return Wait::ready;
    return running_ == 0 ? Wait::notFetched : Wait::timeout;
  }
  bool finished() {
    std::lock_guard lk(m_);
    return running_ == 0;
  }
  // Why a chunk never came: the run ends (cancelled, the cache refused a
  // chunk) or the file falls back to the package.
  FileResult failure() {
    std::lock_guard lk(m_);
    if (ctx_->cancelled()) return {Outcome::fatal, ctx_->err()};
    if (fatal_) return {Outcome::fatal, fatal_};
    const std::string& name = plan_.file.record.Name;
    if (noStore_) return {Outcome::fallback, Error(name + ": no chunk store gave every chunk")};
    return {Outcome::fallback, Error(name + ": a chunk was not fetched")};
  }

 private:
  void work() {
    try {
      fetchLoop();
    } catch (const std::exception& e) {
      std::lock_guard lk(m_);
      if (!fatal_) fatal_ = Error(std::string("fetching chunks: ") + e.what());
      stop_ = true;
    }
    std::lock_guard lk(m_);
    running_--;
    cv_.notify_all();
  }

  void fetchLoop() {
    std::unique_ptr<Inflater> inflater = newInflater();
    std::vector<uint8_t> bytes;
    auto count = [this](size_t n) { received_ += static_cast<int64_t>(n); };
    while (!stop_) {
      const size_t k = next_.fetch_add(1);
      if (k >= plan_.fetch.size()) break;
      const release::ChunkRef& chunk = plan_.index.chunks[plan_.fetch[k]];
      for (;;) {
        auto store = stores_.current();
        if (!store) {
          std::lock_guard lk(m_);
          noStore_ = true;
          stop_ = true;
          break;
        }
        Error e = fetchChunk(ctx_, client_, stores_.url(*store), chunk, *inflater, bytes, count);
        if (ctx_->cancelled()) {
          stop_ = true;
          break;
        }
        if (!e) {
          Error w = writeCachedChunk(gameDir_, chunk, bytes.data(), bytes.size());
          std::lock_guard lk(m_);
          if (w) {
            if (!fatal_) fatal_ = w;
            stop_ = true;
          } else {
            ready_[k] = true;
            cv_.notify_all();
          }
          break;
        }
        stores_.drop(*store, e);
      }
    }
  }

  const ContextPtr& ctx_;
  HttpClient& client_;
  ChunkStores& stores_;
  const std::string& gameDir_;
  const DeltaPlan& plan_;
  std::atomic<int64_t>& received_;
  std::map<release::Sha256Digest, size_t> slotOf_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<bool> ready_;  // by slot; guarded by m_
  size_t running_ = 0;
  bool noStore_ = false;  // some chunk no store could give
  Error fatal_;           // the cache could not keep a chunk
};

// The download's progress while the file is assembled: "downloading" with
// the chunk bytes received until the last chunk is in, then "extracting".
class Progress {
 public:
  Progress(const std::string& label, const EmitFunc& emit, std::atomic<int64_t>& received,
           int64_t total, speedMeter& meter)
      : label_(label), emit_(emit), received_(received), total_(total), meter_(meter) {}

  void tick(bool fetched) {
    if (!emit_ || installing_) return;
    if (fetched) {
      installing_ = true;
      emit_(Status{stage::extracting, msg::kInstalling + label_, 0, "", ""});
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kStatusEvery) return;
    last_ = now;
    const int64_t got = received_.load();
    Status s = downloadStatus(label_, got, total_, 0);
    s.Speed = meter_.update(got);
    emit_(s);
  }

 private:
  const std::string& label_;
  const EmitFunc& emit_;
  std::atomic<int64_t>& received_;
  int64_t total_;
  speedMeter& meter_;
  bool installing_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// The assembled file's SHA-256 and CRC-32, computed on a thread of its own
// while this one reads and writes the next chunks. Buffers go round a small
// fixed pool, so the hashing never runs far behind. Without a thread (the
// system refused one) the hashing is done as each buffer is handed over.
class Digester {
 public:
  static constexpr size_t kBuffers = 8;

  Digester() {
    for (size_t i = 0; i < kBuffers; i++) {
      buffers_[i].reserve(release::kChunkMax);
      free_[i] = i;
    }
    freeCount_ = kBuffers;
    if (auto t = startThread([this] { work(); })) thread_ = std::move(*t);
  }
  ~Digester() { end(); }
  Digester(const Digester&) = delete;
  Digester& operator=(const Digester&) = delete;

  // A free buffer's number; waits while every buffer is still to be hashed.
  size_t take() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return freeCount_ > 0; });
    return free_[--freeCount_];
  }
  std::vector<uint8_t>& buffer(size_t b) { return buffers_[b]; }
  // Queues the buffer's bytes, in order. The buffer is only read from then
  // on, and comes back free once hashed.
  void give(size_t b) {
    if (!thread_.joinable()) {
      hash(buffers_[b]);
      free_[freeCount_++] = b;
      return;
    }
    std::lock_guard lk(m_);
    queue_[(head_ + queued_++) % kBuffers] = b;
    cv_.notify_all();
  }
  // Once every buffer given is hashed: the digest and the CRC-32.
  Result<std::pair<release::Sha256Digest, uint32_t>> finish() {
    end();
    auto digest = hasher_.finish();
    if (!digest) return digest.error();
    return std::pair{*digest, crc_};
  }

 private:
  void hash(const std::vector<uint8_t>& b) {
    hasher_.update(b.data(), b.size());
    crc_ = crc32Update(crc_, b.data(), b.size());
  }
  void work() {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return queued_ > 0 || ending_; });
      if (queued_ == 0) return;
      const size_t b = queue_[head_];
      lk.unlock();
      hash(buffers_[b]);
      lk.lock();
      head_ = (head_ + 1) % kBuffers;
      queued_--;
      free_[freeCount_++] = b;
      cv_.notify_all();
    }
  }
  void end() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lk(m_);
      ending_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

  std::array<std::vector<uint8_t>, kBuffers> buffers_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::array<size_t, kBuffers> free_{};
  size_t freeCount_ = 0;
  std::array<size_t, kBuffers> queue_{};  // a ring of buffers to hash
  size_t head_ = 0, queued_ = 0;
  bool ending_ = false;
  release::Sha256 hasher_;  // used by the thread until it is joined
  uint32_t crc_ = 0;
};

// Writes the new file from the old one, the cache and the chunks the fetch
// brings meanwhile into a temporary file, checks it whole against the
// signed release and puts it in place.
FileResult assemble(const ContextPtr& ctx, const std::string& gameDir, const DeltaPlan& plan,
                    FetchJob& fetch, Progress& progress) {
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

  Digester digester;
  uint64_t written = 0;
  WritebackPacer writeback;
  unsigned char head[4] = {};
  for (size_t i = 0; i < plan.index.chunks.size(); i++) {
    const release::ChunkRef& c = plan.index.chunks[i];
    if (i % 64 == 0 && ctx->cancelled()) return {Outcome::fatal, ctx->err()};
    progress.tick(fetch.finished());
    const size_t b = digester.take();
    std::vector<uint8_t>& bytes = digester.buffer(b);
    if (plan.localOffset[i] >= 0) {
      bytes.resize(c.size);
      if (!readExactly(old.get(), bytes.data(), c.size, static_cast<uint64_t>(plan.localOffset[i])))
        return fallback("the old file changed while it was read");
    } else {
      if (auto k = fetch.slot(c.sha256)) {
        for (;;) {
          const FetchJob::Wait w = fetch.waitFor(*k, kStatusEvery);
          if (w == FetchJob::Wait::ready) break;
          if (w == FetchJob::Wait::notFetched) return fetch.failure();
          if (ctx->cancelled()) return {Outcome::fatal, ctx->err()};
          progress.tick(false);
        }
      }
      if (!readCachedChunk(gameDir, c, bytes))
        return fallback("chunk " + release::toHex(c.sha256) + " left the cache");
    }
    if (written == 0) std::memcpy(head, bytes.data(), std::min<size_t>(4, bytes.size()));
    digester.give(b);
    // The disk refusing the new file ends the run: the package would meet
    // the same refusal after a far longer download.
    if (Error e = writeAll(out.fd.get(), bytes.data(), bytes.size(), out.path))
      return {Outcome::fatal, Error::wrap(name + ": ", e)};
    // The disk starts writing while the file is still assembled, so the
    // sync at the end waits for the last pieces only.
    written += bytes.size();
    writeback.wrote(out.fd.get(), written);
  }
  old.close();
  // Every chunk is in: the workers are done with this file.
  fetch.stop();
  progress.tick(true);
  auto sums = digester.finish();
  if (!sums) return {Outcome::fatal, sums.error()};
  const ExpectedFile& want = plan.file.want;
  if (want.size && written != *want.size)
    return fallback("assembled " + std::to_string(written) + " bytes, signed release says " +
                    std::to_string(*want.size));
  if (Error e = InstallCheck::checkContent(want, sums->second, sums->first))
    return fallback(e.text());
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
    // The chunks are fetched while the file is assembled, in the order it
    // needs them.
    FetchJob fetch(ctx, client, stores, gameDir, plan, received);
    fetch.start();
    Progress progress(label, emit, received, total, meter);
    FileResult r = assemble(ctx, gameDir, plan, fetch, progress);
    fetch.stop();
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
