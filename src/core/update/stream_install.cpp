// Installing a package while it downloads.
#include "core/update/stream_install.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/base/directories.h"
#include "core/base/os.h"
#include "core/base/page_buffer.h"
#include "core/base/serial_worker.h"
#include "core/base/unique_fd.h"
#include "core/base/write_all.h"
#include "core/base/writeback.h"
#include "core/release/sha256.h"
#include "core/update/download.h"
#include "core/update/install.h"
#include "core/update/install_check.h"
#include "core/update/install_commit.h"
#include "core/update/messages.h"
#include "core/update/safe_join.h"
#include "core/update/zip_stream.h"

namespace vorn {

namespace {

constexpr size_t kStreamBatchFiles = 1000;
// Content goes to the disk from a thread of its own in blocks of this size,
// at most kJobsWaiting of them waiting: the inflating thread runs ahead of
// the writes by that much.
constexpr size_t kBlockSize = size_t{512} << 10;
constexpr size_t kJobsWaiting = 16;
// Files written and waiting for their batch: at most about what the writer
// writes while a batch is synced.
constexpr size_t kCommitsWaiting = 256;

std::string parentOf(const std::string& path) {
  size_t cut = lastPathSeparator(path);
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

class StreamInstaller final : public ZipStream::Sink {
 public:
  StreamInstaller(const InstallCheck& check, const std::string& gameDir,
                  const std::vector<FileMetadata>& files)
      : check_(check), gameDir_(gameDir), batch_(kStreamBatchFiles, kStreamBatchBytes) {
    for (const FileMetadata& f : files)
      if (auto t = safeJoin(gameDir, f.Name)) asked_.emplace(*t, f.Size > 0 ? f.Size : 0);
  }
  ~StreamInstaller() override { dropCurrent(); }

  void prepare() {
    // (A game directory that cannot be made shows in the first entry's error.)
    (void)mkdirAll(gameDir_);
    removeInstallLeftovers(gameDir_);
    syncEach_ = !batch_.syncWholeFileSystemOf(gameDir_);
  }

  Result<std::optional<uint64_t>> begin(const StreamEntry& e) override {
    dropCurrent();
    // A header that states the size is judged by it before a byte is
    // written; behind a data descriptor the content's size is judged.
    const bool stated = !e.descriptor || e.size != 0 || e.compressedSize != 0;
    auto want = check_.expect(e.name, e.isDir, stated ? std::optional(e.size) : std::nullopt);
    if (!want) return want.error();
    auto target = safeJoin(gameDir_, e.name);
    if (!target) return target.error();
    cur_ = Current{};
    cur_.want = *want;
    cur_.target = std::move(*target);
    if (e.isDir) return std::optional<uint64_t>(0);
    // A write that failed on the thread behind shows here at the latest.
    if (Error late = writer_.failure()) return late;
    if (Error late = committer_.failure()) return late;
    int err = 0;
    auto temp = createInstallTemp(gameDir_, err);
    if (!temp) return Error::wrap(e.name + ": ", temp.error());
    cur_.file = std::make_shared<File>(temp->first, temp->second);
    cur_.temp = temp->second;
    if (cur_.want->sha256) cur_.hasher.emplace();
    // The size asked for: the signed release's, else the request's.
    if (cur_.want->size) return std::optional<uint64_t>(*cur_.want->size);
    auto it = asked_.find(cur_.target);
    if (it == asked_.end()) return std::optional<uint64_t>();
    return std::optional<uint64_t>(static_cast<uint64_t>(it->second));
  }

  Error data(const unsigned char* p, size_t n) override {
    if (n == 0) return {};
    if (!cur_.file) return Error("zip: a folder entry with content");
    if (cur_.written < sizeof cur_.head) {
      const size_t k = std::min(n, sizeof cur_.head - static_cast<size_t>(cur_.written));
      std::copy(p, p + k, cur_.head + cur_.written);
    }
    if (cur_.hasher) cur_.hasher->update(p, n);
    cur_.written += n;
    while (n > 0) {
      if (!cur_.block) cur_.block = takeBlock();
      Block& b = *cur_.block;
      const size_t k = std::min(n, b.bytes.size() - b.used);
      std::memcpy(b.bytes.data() + b.used, p, k);
      b.used += k;
      p += k;
      n -= k;
      if (b.used == b.bytes.size())
        if (Error e = sendBlock()) return e;
    }
    return {};
  }

  Error end(const StreamEntry& e, uint32_t crc) override {
    if (e.isDir) {
      // Behind the files written before it, like any entry.
      return writer_.post([this, item = CommitBatch::Item{index_++, e.name, cur_.target, "",
                                                          true}] { return toBatch(item, 0); });
    }
    if (cur_.want->size && *cur_.want->size != cur_.written)
      return Error("zip: " + e.name + ": size " + std::to_string(cur_.written) +
                   ", signed release says " + std::to_string(*cur_.want->size));
    std::optional<release::Sha256Digest> digest;
    if (cur_.hasher) {
      auto d = cur_.hasher->finish();
      if (!d) return d.error();
      digest = *d;
    }
    if (Error err = InstallCheck::checkContent(*cur_.want, crc, digest))
      return Error::wrap(e.name + ": ", err);
    // Whether the file is a program shows only in the central directory, at
    // the end; until then one that looks like a program is taken for one.
    const bool guessed = looksLikeProgram();
    if (guessed) markExecutable(cur_.file->fd.get());
    if (Error err = sendBlock()) return err;
    placed_.emplace(e.headerOffset, Placed{cur_.target, guessed});
    received_.push_back(cur_.want);
    // The file is closed and joins the batch behind its last write.
    CommitBatch::Item item{index_++, e.name, cur_.target, cur_.temp, false};
    Error queued = writer_.post(
        [this, file = std::move(cur_.file), item = std::move(item), size = cur_.written]() mutable {
          file->writeback.finish(file->fd.get(), size);
          if (syncEach_) {
            if (syncFileData(file->fd.get()) != 0) return pathError("fsync", file->path, errno);
            item.synced = true;
          }
          if (file->fd.close() != 0) return pathError("close", file->path, errno);
          file->path.clear();
          return toBatch(std::move(item), size);
        });
    cur_.temp.clear();
    return queued;
  }

  // Puts every checked entry in its place and their folders' names on the disk.
  Error keep() {
    Error c = writer_.drain();
    if (!c) c = committer_.post([this] { return commit(); });
    if (Error d = committer_.drain(); !c) c = d;
    Error s = syncFolders();
    return c ? c : s;
  }

  // The central directory's word on programs, over the guesses.
  Error markPrograms(const std::vector<ZipEntry>& dir) {
    for (const ZipEntry& e : dir) {
      if (e.isDir) continue;
      auto it = placed_.find(e.headerOffset);
      if (it == placed_.end() || e.executable == it->second.guessed) continue;
      const std::string& path = it->second.target;
      UniqueFd fd(openFile(path, O_RDONLY));
      const int marked = fd.get() < 0   ? -1
                         : e.executable ? markExecutable(fd.get())
                                        : markNotExecutable(fd.get());
      if (marked != 0) return pathError("chmod", path, errno);
    }
    return {};
  }

  const std::vector<const ExpectedFile*>& received() const { return received_; }

 private:
  // An entry's temporary file, written on the writer's thread. Goes with
  // the last job that holds it; a path left set means it never took its
  // place and is removed.
  struct File {
    File(int f, std::string p) : fd(f), path(std::move(p)) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
      if (path.empty()) return;
      fd.close();
      removeFile(path);
    }
    UniqueFd fd;
    std::string path;
    uint64_t written = 0;  // by the writer
    WritebackPacer writeback;
  };
  struct Block {
    Block() : bytes(kBlockSize) {}
    PageBuffer bytes;
    size_t used = 0;
  };
  struct Current {
    const ExpectedFile* want = nullptr;
    std::string target;
    std::string temp;
    std::shared_ptr<File> file;    // null for a folder
    std::shared_ptr<Block> block;  // content not yet handed to the writer
    uint64_t written = 0;
    unsigned char head[4] = {};
    std::optional<release::Sha256> hasher;
  };

  std::shared_ptr<Block> takeBlock() {
    {
      std::lock_guard lk(blocksM_);
      if (!spareBlocks_.empty()) {
        std::shared_ptr<Block> b = std::move(spareBlocks_.back());
        spareBlocks_.pop_back();
        b->used = 0;
        return b;
      }
    }
    return std::make_shared<Block>();
  }

  // The current block, if it holds anything, goes to the writer, which
  // gives it back once written.
  Error sendBlock() {
    if (!cur_.block || cur_.block->used == 0) return {};
    return writer_.post([this, file = cur_.file, block = std::move(cur_.block)]() mutable {
      Error e = writeAll(file->fd.get(), block->bytes.data(), block->used, file->path);
      if (e) return e;
      file->written += block->used;
      file->writeback.wrote(file->fd.get(), file->written);
      std::lock_guard lk(blocksM_);
      spareBlocks_.push_back(std::move(block));
      return Error();
    });
  }

  bool looksLikeProgram() const {
    const unsigned char* h = cur_.head;
    return (cur_.written >= 4 && h[0] == 0x7f && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') ||
           (cur_.written >= 2 && h[0] == '#' && h[1] == '!');
  }

  // An entry cut off or refused: its temporary file goes.
  // The writer may still hold it: the last job holding it removes it.
  void dropCurrent() {
    cur_.block.reset();
    cur_.file.reset();
    cur_.temp.clear();
  }

  // On the writer's thread: a closed file, or a folder, joins the batch.
  // The batch's sync and renames run on a thread of their own, so the
  // writes go on while the disk catches up.
  Error toBatch(CommitBatch::Item item, uint64_t size) {
    // A job dropped before it runs (a failure before it, the end of the
    // run) takes its temporary file with it.
    struct Pending {
      CommitBatch::Item item;
      ~Pending() {
        if (!item.temp.empty()) removeFile(item.temp);
      }
    };
    auto pending = std::make_shared<Pending>();
    pending->item = std::move(item);
    return committer_.post([this, pending, size] {
      batch_.add(std::exchange(pending->item, {}), size);
      return batch_.full() ? commit() : Error();
    });
  }

  Error commit() {
    return batch_.commit([&](CommitBatch::Item& item) -> Error {
      const std::string dir = item.temp.empty() ? item.target : parentOf(item.target);
      if (Error e = mkdirAll(dir)) return Error::wrap(item.name + ": ", e);
      if (!item.temp.empty()) {
        if (renameReplace(item.temp.c_str(), item.target.c_str()) != 0)
          return Error::wrap(item.name + ": ", pathError("rename", item.target, errno));
        item.temp.clear();
      }
      // The folders up to the game folder's parent may all be new.
      for (std::string d = parentOf(item.target);; d = parentOf(d)) {
        if (!touched_.insert(d).second) break;
        if (d.size() <= gameDir_.size() || d.compare(0, gameDir_.size(), gameDir_) != 0) {
          touched_.insert(parentOf(gameDir_));
          break;
        }
      }
      return {};
    });
  }

  Error syncFolders() {
    std::vector<std::string> dirs(touched_.begin(), touched_.end());
    std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
      return a.size() > b.size();
    });
    Error first;
    for (const auto& d : dirs)
      if (syncFolder(d) != 0 && !first) first = pathError("fsync", d, errno);
    touched_.clear();
    return first;
  }

  const InstallCheck& check_;
  const std::string& gameDir_;
  std::unordered_map<std::string, int64_t> asked_;  // target -> size requested
  CommitBatch batch_;
  bool syncEach_ = true;
  size_t index_ = 0;
  Current cur_;
  struct Placed {
    std::string target;
    bool guessed;  // taken for a program before the directory said
  };
  std::unordered_map<uint64_t, Placed> placed_;  // by header offset
  std::vector<const ExpectedFile*> received_;
  std::set<std::string> touched_;  // by the committer until it is drained
  std::mutex blocksM_;
  std::vector<std::shared_ptr<Block>> spareBlocks_;
  // Last: stopped first, before what their jobs use goes; the writer, which
  // hands work to the committer, before the committer.
  SerialWorker committer_{kCommitsWaiting};
  SerialWorker writer_{kJobsWaiting};
};

}  // namespace

StreamRun streamInstall(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
                        const std::vector<FileMetadata>& files, const InstallCheck& check,
                        const std::string& gameDir, const std::string& label,
                        const EmitFunc& emit) {
  StreamRun r;
  StreamInstaller sink(check, gameDir, files);
  sink.prepare();
  ZipStream stream(sink);
  Error streamErr;
  auto body = [&](const unsigned char* p, size_t n) {
    streamErr = stream.feed(p, n);
    return streamErr;
  };
  FetchResult f = fetchPackage(ctx, client, serverURL, files, label, emit, body);
  auto end = [&](StreamRun::End how, Error err) {
    r.end = how;
    r.err = std::move(err);
    return r;
  };
  // Checked files wait in their batch until the package has been judged
  // whole, so a package refused anywhere (an entry not asked for, content
  // that differs, a directory that disagrees) leaves the folder as it was,
  // unless it was larger than a batch. Their temporary files go with the
  // installer.
  if (f.err) {
    if (streamErr) return end(StreamRun::End::fallback, f.err);
    if (!f.cut && !ctx->cancelled()) return end(StreamRun::End::failed, f.err);
    // Cut or cancelled: the entries that arrived whole keep their places.
    if (Error kept = sink.keep()) return end(StreamRun::End::fallback, kept);
    return end(ctx->cancelled() ? StreamRun::End::failed : StreamRun::End::cut, f.err);
  }

  // After the last byte: the directory's check, the places, the programs' bits.
  if (emit) emit(Status{stage::extracting, msg::kInstalling + label, 100, "100%", ""});
  auto dir = stream.finish();
  if (!dir) return end(StreamRun::End::fallback, dir.error());
  if (Error e = check.missing(sink.received())) return end(StreamRun::End::fallback, e);
  if (Error e = sink.keep()) return end(StreamRun::End::fallback, e);
  if (Error e = sink.markPrograms(*dir)) return end(StreamRun::End::fallback, e);
  if (emit) emit(Status{stage::extracting, msg::kInstalled + label, 100, "100%", ""});
  r.end = StreamRun::End::installed;
  return r;
}

}  // namespace vorn
