// The scan of the served folder: which names may be served, each file's CRC-32
// and size, reused when a file is unchanged, grouped into the file list.
#include "vorn-server/file_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>

#include "core/base/page_buffer.h"
#include "core/base/task.h"
#include "core/update/crc32.h"
#include "core/update/file_list.h"
#include "vorn-server/log_text.h"

namespace vorn::server {
namespace {

constexpr size_t kHashBlock = 1 << 20;
constexpr size_t kSample = 64 * 1024;
constexpr int kHashAttempts = 4;
// Timestamps may be coarse; a file changed this recently may change again
// without its metadata showing it, so its hash is not reused next time.
constexpr int64_t kSettleNs = 2'000'000'000;

int64_t ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t nowNs() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return ns(t);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         ns(a.st_mtim) == ns(b.st_mtim) && ns(a.st_ctim) == ns(b.st_ctim);
}

bool alreadyCompressed(std::string_view name) {
  static const char* exts[] = {".zip",  ".gz",   ".tgz", ".xz",  ".bz2",   ".zst", ".7z",
                               ".rar",  ".cab",  ".png", ".jpg", ".jpeg",  ".gif", ".webp",
                               ".ogg",  ".mp3",  ".mp4", ".m4a", ".webm",  ".mkv", ".avi",
                               ".flac", ".opus", ".bik", ".wmv", ".dds.gz"};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* e : exts)
    if (ext == e) return true;
  return false;
}

struct Hashed {
  uint32_t crc = 0;
  bool deflate = false;
  struct stat st {};
};

// Opens the files under a root relative to their folder, which it keeps open
// while the names that come in stay in it: each open then looks up one name
// instead of the whole path. One per hashing thread.
class FolderOpener {
 public:
  explicit FolderOpener(const std::string& root) : root_(root) {}
  FolderOpener(const FolderOpener&) = delete;
  FolderOpener& operator=(const FolderOpener&) = delete;
  ~FolderOpener() {
    if (folderFd_ >= 0) ::close(folderFd_);
  }

  const std::string& root() const { return root_; }

  // name: relative to the root, '/' between its parts.
  int open(std::string_view name, int flags) {
    if (!enter(name)) return -1;
    return ::openat(folderFd_, leaf_.c_str(), flags);
  }

  // stat() of the file (links followed), 0 or -1 with errno.
  int stat(std::string_view name, struct stat& st) {
    if (!enter(name)) return -1;
    return ::fstatat(folderFd_, leaf_.c_str(), &st, 0);
  }

 private:
  bool enter(std::string_view name) {
    const size_t slash = name.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : name.substr(0, slash);
    if (folderFd_ < 0 || folder != folder_) {
      if (folderFd_ >= 0) ::close(folderFd_);
      folder_.assign(folder);
      const std::string path = folder.empty() ? root_ : root_ + "/" + folder_;
      folderFd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folderFd_ < 0) return false;
    }
    leaf_.assign(name.substr(slash == std::string_view::npos ? 0 : slash + 1));
    return true;
  }

  const std::string& root_;
  std::string folder_, leaf_;
  int folderFd_ = -1;
};

// Hashes a file and proves that it did not change while it was read: the
// metadata before and after must agree and the bytes read must equal the size.
Result<Hashed> hashFile(FolderOpener& opener, std::string_view name, PageBuffer& buf) {
  auto path = [&] { return opener.root() + "/" + std::string(name); };
  for (int attempt = 0; attempt < kHashAttempts; attempt++) {
    int fd = opener.open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return pathError("open", path(), errno);
    Hashed h;
    struct stat after {};
    bool ok = fstat(fd, &h.st) == 0 && S_ISREG(h.st.st_mode);
    uint64_t total = 0;
    uint32_t crc = 0;
    bool sampled = false;
    int err = 0;
    // O_NONBLOCK stays: it kept a FIFO from blocking the open, and reads
    // of a regular file never wait on it.
    while (ok) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        ok = false;
        break;
      }
      if (n == 0) break;
      if (!sampled) {
        sampled = true;
        h.deflate =
            !alreadyCompressed(name) && worthDeflating(reinterpret_cast<const char*>(buf.data()),
                                                       std::min<size_t>(size_t(n), kSample));
      }
      crc = crc32Update(crc, buf.data(), size_t(n));
      total += uint64_t(n);
      // All the size said is read: a file that grew meanwhile shows in the
      // second look at its metadata, so no read for the end is needed.
      if (total == uint64_t(h.st.st_size)) break;
    }
    if (ok) ok = fstat(fd, &after) == 0;
    ::close(fd);
    if (err) return pathError("read", path(), err);
    if (!ok) return Error("stat " + path() + ": not a regular file");
    if (sameFile(h.st, after) && total == uint64_t(h.st.st_size)) {
      h.crc = crc;
      return h;
    }
  }
  return Error(path() + ": kept changing while it was hashed");
}

// Windows opens a device, not a file, for these names whatever the
// extension ("aux.txt", "con.tar.gz") and ignores spaces before the dot.
bool reservedOnWindows(std::string_view element) {
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.size() < 3 || stem.size() > 7) return false;
  std::string up;
  for (char c : stem) up += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  static const char* fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* f : fixed)
    if (up == f) return true;
  if (up.rfind("COM", 0) != 0 && up.rfind("LPT", 0) != 0) return false;
  std::string_view digit = std::string_view(up).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // Superscript one, two and three count as digits here too.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

bool servableName(std::string_view name) {
  if (name.empty() || !validUtf8(name)) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      return false;
  }
  // Every element: Windows drops a trailing dot or space, so such a name
  // would land on another file, and device names cannot be files at all.
  size_t from = 0;
  while (from <= name.size()) {
    size_t to = std::min(name.find('/', from), name.size());
    std::string_view el = name.substr(from, to - from);
    if (!el.empty() && (el.back() == '.' || el.back() == ' ')) return false;
    if (reservedOnWindows(el)) return false;
    from = to + 1;
  }
  return true;
}

const IndexedFile* FileList::find(std::string_view name) const {
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : &files[it->second];
}

FileIndex::FileIndex(std::string root, GroupRules rules, Log log)
    : root_(std::move(root)), log_(std::move(log)), rules_(std::move(rules)) {}

Error FileIndex::init() {
  char buf[PATH_MAX];
  if (!realpath(root_.c_str(), buf)) return pathError("open", root_, errno);
  struct stat st {};
  if (stat(buf, &st) != 0) return pathError("stat", root_, errno);
  if (!S_ISDIR(st.st_mode)) return Error(root_ + " is not a folder");
  std::lock_guard<std::mutex> lock(mu_);
  realRoot_ = buf;
  return {};
}

std::string FileIndex::realRoot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return realRoot_;
}

std::vector<std::shared_ptr<const FileList>> FileIndex::earlier() const {
  std::lock_guard<std::mutex> lock(mu_);
  return earlier_;
}

void FileIndex::keepReleases(size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  keepReleases_ = n;
}

void FileIndex::seed(std::unordered_map<std::string, IndexedFile> entries) {
  std::lock_guard<std::mutex> lock(scanMu_);
  seed_ = std::move(entries);
}

void FileIndex::onChanged(std::function<void(const FileList&)> store) {
  std::lock_guard<std::mutex> lock(scanMu_);
  store_ = std::move(store);
}

void FileIndex::setRules(GroupRules rules) {
  std::lock_guard<std::mutex> lock(scanMu_);
  rules_ = std::move(rules);
}

std::shared_ptr<const FileList> FileIndex::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_;
}

std::vector<std::string> FileIndex::folders() const {
  std::lock_guard<std::mutex> lock(mu_);
  return folders_;
}

void FileIndex::walk(const std::string& rel, std::vector<std::string>& dirs, ScanStats& stats,
                     const GroupRules& rules, const Emit& emit) {
  if (cancelled_) return;
  std::string abs = rel.empty() ? realRoot_ : realRoot_ + "/" + rel;
  DIR* d = opendir(abs.c_str());
  if (!d) {
    int err = errno;
    log_("scan: cannot open folder " + logQuoted(abs) + ": " + errnoText(err));
    return;
  }
  dirs.push_back(rel);
  // The entry's type from the folder itself saves a stat per file; the
  // hasher checks what it opens anyway.
  std::vector<std::pair<std::string, unsigned char>> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(std::move(n), e->d_type);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& [n, type] : names) {
    std::string childRel = rel.empty() ? n : rel + "/" + n;
    struct stat st {};
    if (type == DT_REG)
      st.st_mode = S_IFREG;
    else if (lstat((abs + "/" + n).c_str(), &st) != 0)
      continue;  // vanished meanwhile
    if (S_ISDIR(st.st_mode)) {
      walk(childRel, dirs, stats, rules, emit);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link is served as the file it names only when that stays inside the root.
      char real[PATH_MAX];
      struct stat target {};
      if (!realpath((abs + "/" + n).c_str(), real) || stat(real, &target) != 0 ||
          !S_ISREG(target.st_mode) || std::string_view(real).rfind(realRoot_ + "/", 0) != 0) {
        log_("scan: skipping link " + logQuoted(childRel) + " (not a file inside the root)");
        stats.skipped++;
        continue;
      }
    } else if (!S_ISREG(st.st_mode)) {
      stats.skipped++;
      continue;
    }
    if (!servableName(childRel)) {
      log_("scan: skipping " + logQuoted(childRel) + " (name launchers cannot use)");
      stats.skipped++;
      continue;
    }
    auto place = rules.place(childRel);
    if (!place) {
      stats.unmatched++;
      continue;
    }
    emit(std::move(childRel), *place);
  }
}

namespace {

// The files a scan finds, in the order the walk finds them, handed to the
// hashing threads while the walk goes on. Slots stay where they are once
// added (fixed-size chunks), so a thread works on one without holding the lock.
class ScanFeed {
 public:
  enum State : char { kPending, kReady, kLeftOut };
  struct Slot {
    IndexedFile file;  // name, group and repeat from the walk; the rest once hashed
    State state = kPending;
  };

  // The walk's side (one thread).
  void add(std::string name, GroupPlacement place) {
    if (count_ % kChunk == 0) {
      auto chunk = std::make_unique<Slot[]>(kChunk);
      std::lock_guard<std::mutex> lock(mu_);
      chunks_.push_back(std::move(chunk));
    }
    // Only the walk adds chunks, so it reads the list without the lock.
    IndexedFile& f = chunks_[count_ / kChunk][count_ % kChunk].file;
    f.item.name = std::move(name);
    f.group = place.group;
    f.repeat = place.repeat;
    if (++count_ - handedOut_ >= kHandOut) publish();
  }
  // No more files: the threads waiting for some return.
  void finish() { publish(true); }
  size_t count() const { return count_; }

  // The hashing threads' side: the next file nobody took yet, waiting for the
  // walk when all found so far are taken; nullptr once the walk ended and
  // every file is taken.
  Slot* take() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return next_ < published_ || done_; });
    if (next_ >= published_) return nullptr;
    size_t i = next_++;
    return &chunks_[i / kChunk][i % kChunk];
  }

  // Once every hashing thread has ended.
  Slot& at(size_t i) { return chunks_[i / kChunk][i % kChunk]; }

 private:
  static constexpr size_t kChunk = 512;
  // Files are handed out in runs: fewer wake-ups, and a thread that waits
  // for the walk gets a few at once.
  static constexpr size_t kHandOut = 32;

  void publish(bool last = false) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      published_ = count_;
      if (last) done_ = true;
    }
    handedOut_ = count_;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Slot[]>> chunks_;  // added under mu_ by the walk only
  size_t count_ = 0, handedOut_ = 0;             // the walk's own
  size_t published_ = 0, next_ = 0;              // guarded by mu_
  bool done_ = false;                            // guarded by mu_
};

}  // namespace

Result<ScanStats> FileIndex::scan(bool rehashAll) {
  std::lock_guard<std::mutex> scanLock(scanMu_);
  if (rehashAll) {
    std::string before = realRoot();
    if (Error e = init()) return e;  // the old list stays served
    if (realRoot() != before)
      log_("root " + logQuoted(root_) + " now names " + logQuoted(realRoot()));
  }
  auto previous = current();
  auto list = std::make_shared<FileList>();
  list->root = realRoot_;
  list->generation = previous ? previous->generation + 1 : 1;

  // Each file found is checked by the hashing threads while the walk goes on:
  // an unchanged one keeps its hash (a cheap stat), the others are hashed.
  ScanStats stats;
  std::mutex statsMu;  // guards the fields of stats the hashing threads set
  ScanFeed feed;
  auto hashSome = [&] {
    PageBuffer buf(kHashBlock);  // the kernel copies into it at full speed on a page boundary
    FolderOpener opener(realRoot_);
    size_t hashed = 0, reused = 0;
    bool unsettled = false, retryNeeded = false;
    while (!cancelled_) {
      ScanFeed::Slot* slot = feed.take();
      if (!slot) break;
      IndexedFile& file = slot->file;
      const std::string& name = file.item.name;
      const IndexedFile* old = previous ? previous->find(name) : nullptr;
      if (!old && !seed_.empty()) {
        auto it = seed_.find(name);
        if (it != seed_.end()) old = &it->second;
      }
      struct stat st {};
      if (old && old->settled && !rehashAll && opener.stat(name, st) == 0 &&
          (old->dev == 0 || st.st_dev == old->dev) && st.st_ino == old->ino &&
          uint64_t(st.st_size) == old->item.size && ns(st.st_mtim) == old->mtimeNs &&
          ns(st.st_ctim) == old->ctimeNs) {
        file.item = old->item;
        file.dev = st.st_dev;
        file.ino = old->ino;
        file.mtimeNs = old->mtimeNs;
        file.ctimeNs = old->ctimeNs;
        file.settled = true;
        slot->state = ScanFeed::kReady;
        reused++;
        continue;
      }
      int64_t started = nowNs();
      auto h = hashFile(opener, name, buf);
      if (!h) {
        log_("scan: leaving out " + logQuoted(name) + ": " + logQuoted(h.error().text(), 400));
        slot->state = ScanFeed::kLeftOut;
        if (!h.error().is(ErrorKind::notExist)) retryNeeded = true;
        continue;
      }
      file.item.size = uint64_t(h->st.st_size);
      file.item.crc = h->crc;
      file.item.deflate = h->deflate && h->st.st_size > 0;
      file.item.mtime = h->st.st_mtim.tv_sec;
      file.item.executable = (h->st.st_mode & 0111) != 0;
      file.dev = h->st.st_dev;
      file.ino = h->st.st_ino;
      file.mtimeNs = ns(h->st.st_mtim);
      file.ctimeNs = ns(h->st.st_ctim);
      file.settled = std::max(file.mtimeNs, file.ctimeNs) + kSettleNs < started;
      slot->state = ScanFeed::kReady;
      if (!file.settled) unsettled = true;
      hashed++;
    }
    std::lock_guard<std::mutex> lock(statsMu);
    stats.hashed += hashed;
    stats.reused += reused;
    stats.unsettled = stats.unsettled || unsettled;
    stats.retryNeeded = stats.retryNeeded || retryNeeded;
  };

  // The walk runs on this thread with one hashing thread less than there are
  // cores, started as the files come (a small folder needs none), and hashes
  // too once it is done.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  // Whatever way this scope is left, the threads started here end and are joined.
  struct Joiner {
    ScanFeed& feed;
    std::vector<std::thread>& threads;
    ~Joiner() {
      feed.finish();
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
  } joiner{feed, threads};
  bool startFailed = false;
  std::vector<std::string> dirs;
  walk("", dirs, stats, rules_, [&](std::string name, GroupPlacement place) {
    feed.add(std::move(name), place);
    while (!startFailed && threads.size() + 1 < cores && feed.count() >= 8 * (threads.size() + 1)) {
      auto started = vorn::startThread(hashSome);
      if (!started) {
        startFailed = true;  // the scan goes on with the threads that did start
        break;
      }
      threads.push_back(std::move(*started));
    }
  });
  feed.finish();
  hashSome();
  for (auto& t : threads) t.join();
  size_t seeded = seed_.size();
  seed_.clear();  // the previous list takes over from here
  if (cancelled_) return Error("scan cancelled", ErrorKind::canceled);

  // Groups in order, each in walk order (names sorted).
  const size_t found = feed.count();
  std::vector<size_t> at(rules_.groupCount() + 1, 0);
  for (size_t i = 0; i < found; i++) {
    const ScanFeed::Slot& slot = feed.at(i);
    if (slot.state != ScanFeed::kReady) continue;
    stats.files++;
    list->totalBytes += slot.file.item.size;
    at[slot.file.group + 1]++;
  }
  vorn::FileList wire;
  for (size_t g = 0; g + 1 < at.size(); g++) {
    // A group with nothing in it would only add a label.
    if (at[g + 1] > 0) {
      list->groups++;
      wire.emplace_back().reserve(at[g + 1]);
    }
    at[g + 1] += at[g];
  }
  list->files.resize(stats.files);
  for (size_t i = 0; i < found; i++) {
    ScanFeed::Slot& slot = feed.at(i);
    if (slot.state == ScanFeed::kReady) list->files[at[slot.file.group]++] = std::move(slot.file);
  }
  // The lookup by name of a big list is built on another thread while the
  // body is written.
  auto lookup = [&list] {
    list->byName.reserve(list->files.size());
    for (size_t i = 0; i < list->files.size(); i++)
      list->byName.emplace(list->files[i].item.name, i);
  };
  threads.clear();
  bool aside = false;
  if (list->files.size() >= 4096 && cores > 1) {
    if (auto started = vorn::startThread(lookup)) {
      threads.push_back(std::move(*started));
      aside = true;
    }
  }
  if (!aside) lookup();
  size_t g = 0;
  for (size_t i = 0; i < list->files.size(); i++) {
    const IndexedFile& f = list->files[i];
    if (i > 0 && f.group != list->files[i - 1].group) g++;
    wire[g].push_back(FileMetadata{f.item.name, static_cast<int64_t>(f.item.size), f.item.crc,
                                   f.repeat ? "yes" : "no"});
  }
  list->json = fileListBody(wire);
  for (auto& t : threads) t.join();

  // What the kept index already says need not be written again.
  bool changed = stats.hashed > 0 ||
                 (previous ? previous->files.size() : seeded) != list->files.size() ||
                 stats.unsettled;
  std::shared_ptr<const FileList> published = list;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A list of another folder (the release before a switch) stays served
    // to launchers whose file list came from it.
    if (list_ && list_->root != published->root) {
      earlier_.erase(std::remove_if(earlier_.begin(), earlier_.end(),
                                    [&](const auto& l) { return l->root == published->root; }),
                     earlier_.end());
      earlier_.insert(earlier_.begin(), list_);
      if (earlier_.size() > keepReleases_) earlier_.resize(keepReleases_);
    }
    list_ = std::move(list);
    folders_ = std::move(dirs);
  }
  if (changed && store_) store_(*published);
  return stats;
}

}  // namespace vorn::server
