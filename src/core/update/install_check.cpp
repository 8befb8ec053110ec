// Matching a package against the request that asked for it, and a file's
// received content against its record.
#include "core/update/install_check.h"

#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "core/base/quote.h"
#include "core/update/safe_join.h"
#include "core/update/zip_reader.h"

namespace vorn {

// Decides whether a package holds what was asked for, comparing places on disk rather than
// spellings. forRequest turns the request into expectations, the constructor indexes them by
// safeJoin target, and match puts the entries through expect and then missing; a package read as
// it arrives can use those two directly. checkContent comes later, once a file's bytes have been
// hashed. The expectations handed out are pointers into files_, so the InstallCheck must outlive
// them.
InstallCheck::InstallCheck(const std::string& gameDir, std::vector<ExpectedFile> files,
                           bool signedOnly)
    : gameDir_(gameDir), files_(std::move(files)), signedOnly_(signedOnly) {
  // When two names reach one target, emplace keeps the first: "a/b" at index 0 and "a\b" at index
  // 1 leave the target mapped to 0. missing relies on this.
  for (size_t i = 0; i < files_.size(); i++) {
    // A name that cannot be placed is never matched; the change detection
    // refuses such a name before anything is requested.
    if (auto target = safeJoin(gameDir_, files_[i].name)) byTarget_.emplace(std::move(*target), i);
  }
  // The folders that hold requested files; a signed run takes folder entries
  // only among them.
  if (signedOnly_) {
    for (const auto& [target, index] : byTarget_) {
      // Walks up from the file: with gameDir "/g" and target "/g/a/b/c" it adds "/g/a/b" and
      // "/g/a", then stops at the slash at position 2, so the game folder itself is not listed.
      for (size_t cut = target.rfind('/'); cut != std::string::npos && cut > gameDir_.size();
           cut = target.rfind('/', cut - 1)) {
        // A folder already in the set had its parents added by the same kind of walk, so the rest
        // can be skipped.
        if (!folders_.insert(target.substr(0, cut)).second) break;
      }
    }
  }
}

Result<InstallCheck> InstallCheck::forRequest(
    const std::string& gameDir, const std::vector<FileMetadata>& requested,
    const std::unordered_map<std::string, ExpectedFile>* signedFiles) {
  std::vector<ExpectedFile> files;
  files.reserve(requested.size());
  for (const FileMetadata& r : requested) {
    if (signedFiles) {
      auto it = signedFiles->find(r.Name);
      if (it == signedFiles->end())
        return Error("install: " + quoteText(r.Name) + " is not in the signed release");
      files.push_back(it->second);
    } else {
      // With size and digest left empty, expect and checkContent skip those comparisons.
      files.push_back(ExpectedFile{r.Name, r.Hash, std::nullopt, std::nullopt});
    }
  }
  return InstallCheck(gameDir, std::move(files), signedFiles != nullptr);
}

Result<const ExpectedFile*> InstallCheck::expect(const std::string& name, bool isDir,
                                                 std::optional<uint64_t> size) const {
  auto target = safeJoin(gameDir_, name);
  if (!target) return target.error();
  if (isDir) {
    if (signedOnly_ && folders_.count(*target) == 0)
      return Error("zip: unrequested folder " + quoteText(name));
    // Null here means accepted, not refused; missing is unaffected, as null equals no element of
    // files_.
    return static_cast<const ExpectedFile*>(nullptr);
  }
  auto it = byTarget_.find(*target);
  if (it == byTarget_.end()) return Error("zip: unrequested file " + quoteText(name));
  const ExpectedFile& f = files_[it->second];
  if (f.size && size && *f.size != *size) {
    return Error("zip: " + quoteText(name) + ": size " + std::to_string(*size) +
                 ", signed release says " + std::to_string(*f.size));
  }
  return &f;
}

Error InstallCheck::missing(const std::vector<const ExpectedFile*>& received) const {
  if (!signedOnly_) return {};
  std::unordered_set<const ExpectedFile*> seen(received.begin(), received.end());
  for (size_t i = 0; i < files_.size(); i++) {
    auto target = safeJoin(gameDir_, files_[i].name);
    // Of two names with one target only the index in byTarget_ is required, since expect can
    // return no other. A name safeJoin refuses is skipped before at(), which would throw for it.
    if (!seen.count(&files_[i]) && target && byTarget_.at(*target) == i)
      return Error("zip: requested file " + quoteText(files_[i].name) + " is missing");
  }
  return {};
}

Result<std::vector<const ExpectedFile*>> InstallCheck::match(const ZipReader& zip) const {
  const auto& entries = zip.entries();
  std::vector<const ExpectedFile*> want(entries.size(), nullptr);
  for (size_t i = 0; i < entries.size(); i++) {
    auto f = expect(entries[i].name, entries[i].isDir, entries[i].size);
    if (!f) return f.error();
    // Stored at the entry's own index, folders as null, so callers can pair both lists by
    // position.
    want[i] = *f;
  }
  if (Error e = missing(want)) return e;
  return want;
}

Error InstallCheck::checkContent(const ExpectedFile& want, uint32_t crc,
                                 const std::optional<release::Sha256Digest>& sha256) {
  // A signed expectation without a computed digest fails too, rather than passing on its CRC-32
  // alone.
  if (want.sha256 && (!sha256 || *sha256 != *want.sha256))
    return Error("zip: SHA-256 " + (sha256 ? release::toHex(*sha256) : std::string("missing")) +
                 " does not match the signed release");
  // Compared whatever the archive says, a CRC-32 of 0 included: the record
  // is what was asked for.
  if (crc != want.crc32) {
    // The text is 61 characters plus the terminator, so it fits.
    char text[96];
    std::snprintf(text, sizeof text,
                  "zip: checksum error: CRC-32 %08" PRIx32 ", file list says %08" PRIx32, crc,
                  want.crc32);
    return Error(text);
  }
  return {};
}

}  // namespace vorn
