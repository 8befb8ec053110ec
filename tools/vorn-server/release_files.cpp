// Reading the release folder and comparing the served list with its manifest.
#include "vorn-server/release_files.h"

#include <chrono>

#include "core/base/fs.h"
#include "core/release/manifest_compare.h"
#include "core/release/sha256.h"
#include "core/release/signed_release.h"
#include "vorn-server/log_text.h"

namespace vorn::server {
namespace {

// How often the list's generation is looked at; a scan takes longer.
constexpr auto kPoll = std::chrono::milliseconds(500);

// The tag is the first 32 hex digits of the SHA-256, wrapped in the double quotes that HTTP
// requires as part of an entity tag. It depends on the bytes alone, so a reload or restart with
// unchanged files gives the same tag.
std::string etag(std::string_view bytes) {
  auto d = release::sha256(bytes);
  return "\"" + (d ? release::toHex(*d).substr(0, 32) : std::string("0")) + "\"";
}

}  // namespace

ReleaseFiles::ReleaseFiles(std::string dir, Log log) : dir_(std::move(dir)), log_(std::move(log)) {}

ReleaseFiles::~ReleaseFiles() {
  {
    // Set under mu_ because loop() tests stop_ and starts its wait under the same lock; the notify
    // below cannot fall between the two.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Not joinable when watch() was never called. Otherwise this waits out a running comparison,
  // since the thread uses the members about to be destroyed.
  if (thread_.joinable()) thread_.join();
}

Error ReleaseFiles::load() {
  auto snap = std::make_shared<ReleaseSnapshot>();
  auto manifest = readWholeFile(dir_ + "/" + release::kManifestName, release::kMaxManifestBytes);
  if (!manifest) return Error::wrap("--release: ", manifest.error());
  auto sig = readWholeFile(dir_ + "/" + release::kSignatureName, release::kMaxSignatureFileBytes);
  if (!sig) return Error::wrap("--release: ", sig.error());
  snap->manifest = std::move(*manifest);
  snap->signature = std::move(*sig);
  snap->manifestTag = etag(snap->manifest);
  snap->signatureTag = etag(snap->signature);
  // A manifest that does not parse is no error here: parsed stays empty, the bytes are still
  // published, and compare() returns early.
  auto parsed = release::parseManifest(snap->manifest);
  if (parsed) {
    snap->parsed = std::move(*parsed);
    log_("release: " + snap->parsed->product + " serial " + std::to_string(snap->parsed->serial) +
         ", " + std::to_string(snap->parsed->files.size()) + " files, expires " +
         std::to_string(snap->parsed->expires));
  } else {
    log_("release: " + logQuoted(parsed.error().text(), 400) +
         "; served as it is, launchers will refuse it");
  }
  // Reading, hashing and parsing are done by now, so the lock covers only the pointer swap.
  // Holders of the old snapshot keep it alive through their own shared_ptr.
  std::lock_guard<std::mutex> lock(mu_);
  snap_ = std::move(snap);
  return Error();
}

void ReleaseFiles::reload() {
  if (Error e = load()) {
    log_("release: keeping the previous files: " + logQuoted(e.text(), 400));
    return;
  }
  cv_.notify_all();  // compare the list with the new manifest
}

std::shared_ptr<const ReleaseSnapshot> ReleaseFiles::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return snap_;
}

void ReleaseFiles::watch(FileIndex& index) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set before the thread starts, as loop() uses index_ without a null check. Only the address
    // is kept, so index must outlive this object.
    index_ = &index;
  }
  thread_ = std::thread([this] { loop(); });
}

void ReleaseFiles::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    // These local shared_ptrs keep the list and snapshot alive while the lock is released for
    // compare().
    auto list = index_->current();
    auto snap = snap_;
    if (list && snap && (list->generation != comparedGeneration_ || snap.get() != comparedSnap_)) {
      comparedGeneration_ = list->generation;
      comparedSnap_ = snap.get();
      lock.unlock();
      compare(*list, *snap);
      lock.lock();
      // Goes back without waiting, because a stop or reload signalled during compare() found
      // nobody waiting on cv_.
      continue;
    }
    cv_.wait_for(lock, kPoll);
  }
}

void ReleaseFiles::compare(const FileList& list, const ReleaseSnapshot& snap) {
  if (!snap.parsed) return;  // already logged when it was read
  std::vector<release::ListedFile> files;
  files.reserve(list.files.size());
  // Groups numbered as /check gives them: only groups that hold files count.
  uint32_t group = 0;
  for (size_t i = 0; i < list.files.size(); i++) {
    const IndexedFile& f = list.files[i];
    // Relies on files of one group being adjacent: groups 0, 0, 2, 5 become 0, 0, 1, 2.
    if (i > 0 && f.group != list.files[i - 1].group) group++;
    files.push_back({f.item.name, f.item.size, f.item.crc, f.repeat, group, std::nullopt});
  }
  auto diffs = release::compareWithManifest(*snap.parsed, files);
  for (const std::string& d : diffs) log_("release differs: " + logQuoted(d, 600));
  if (diffs.empty())
    log_("release: the game folder matches release " + std::to_string(snap.parsed->serial));
  else
    log_("release: the game folder differs from release " + std::to_string(snap.parsed->serial) +
         " in " + std::to_string(diffs.size()) +
         " place(s); launchers with its key will refuse "
         "what does not match");
}

}  // namespace vorn::server
