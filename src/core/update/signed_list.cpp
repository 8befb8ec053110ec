// A signed release as the run's file list.
#include "core/update/signed_list.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/base/log.h"
#include "core/net/http_client.h"
#include "core/net/url_resolve.h"
#include "core/release/signed_release.h"
#include "core/update/messages.h"
#include "core/update/release_ratchet.h"

namespace vorn {

namespace {

using release::ReleaseFault;

// Turns a signed manifest into the run's file groups, per-file expectations and chunk sources, or
// into a player message with an error. fetchSignedList drives it: it reads the pinned keys and the
// ratchet, fetches the signature and then the manifest, verifies them, compares the serial with
// the ratchet's floor, and records the release before handing anything out. The order matters,
// since manifest content is used only after verification, and the ratchet is raised only for a
// release that passed the checks before it. The first failure ends the run's list through this
// helper, with groups, files and chunks left unset.
SignedList failed(const char* message, Error err) {
  SignedList out;
  out.message = message;
  out.err = std::move(err);
  return out;
}

// A body of at most limit bytes; a longer one is refused unread.
struct Fetched {
  std::string body;
  // Outside 200 to 299 the body stays empty, and the fetch still counts as a result; the caller
  // has to test this.
  int status = 0;
};
// Errors made here start with name, while a failed request or read passes its own error on.
// fetchSignedList tells an oversized body from a connection failure by that prefix, so the wording
// must keep name in front.
Result<Fetched> fetchBounded(const ContextPtr& ctx, HttpClient& client, const std::string& url,
                             const std::string& name, size_t limit) {
  auto resp = client.get(ctx, url);
  if (!resp) return resp.error();
  Fetched out;
  out.status = (*resp)->status();
  if (out.status < 200 || out.status > 299) return out;
  // A stated length can refuse the body early, but the loop below still counts, since the length
  // may be absent.
  if (int64_t len = (*resp)->contentLength(); len > static_cast<int64_t>(limit))
    return Error(name + ": larger than " + std::to_string(limit) + " bytes");
  if (int64_t len = (*resp)->contentLength(); len > 0) out.body.reserve(static_cast<size_t>(len));
  std::string buf(65536, '\0');
  for (;;) {
    auto n = (*resp)->read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    // Subtracting keeps the sum from overflowing, and body never exceeds limit. With a limit of
    // 100 and 90 bytes held, a read of 10 is taken and one of 11 is refused.
    if (*n > limit - out.body.size())
      return Error(name + ": larger than " + std::to_string(limit) + " bytes");
    out.body.append(buf.data(), *n);
  }
  return out;
}

const char* faultMessage(ReleaseFault f) {
  switch (f) {
    case ReleaseFault::wrongProduct:
      return msg::kReleaseWrongProduct;
    case ReleaseFault::rollback:
      return msg::kReleaseOlder;
    case ReleaseFault::expired:
      return msg::kReleaseExpired;
    // Every fault without a text of its own is shown as a bad signature.
    default:
      return msg::kReleaseSignatureBad;
  }
}

}  // namespace

Result<FileList> manifestGroups(const release::Manifest& m) {
  FileList groups;
  for (const release::ManifestFile& f : m.files) {
    // FileMetadata holds a signed size, so a larger value would turn negative in the cast below.
    if (f.size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Error("manifest: " + f.path + ": size out of range");
    // Groups are numbered from 0 and rise by at most one (checkManifest).
    while (groups.size() <= f.group) groups.emplace_back();
    groups[f.group].push_back(
        FileMetadata{f.path, static_cast<int64_t>(f.size), f.crc32, f.repeat ? "yes" : "no"});
  }
  return groups;
}

// Keyed by the same path that manifestGroups puts in each record's name, which is how
// InstallCheck::forRequest finds the entry again.
SignedFiles manifestFiles(const release::Manifest& m) {
  SignedFiles files;
  files.reserve(m.files.size());
  for (const release::ManifestFile& f : m.files)
    files.emplace(f.path, ExpectedFile{f.path, f.crc32, f.size, f.sha256});
  return files;
}

ChunkSources manifestChunkSources(const release::Manifest& m, const std::string& manifestUrl) {
  ChunkSources out;
  // Files without an index are simply absent from the map.
  for (const release::ManifestFile& f : m.files)
    if (f.index) out.indexes.emplace(f.path, *f.index);
  for (const std::string& s : m.stores) {
    auto url = resolveUrl(manifestUrl, s);
    if (!url) {
      // A store that cannot be resolved is logged and skipped; the others, and the release itself,
      // remain usable.
      logLine("chunk store " + s + " left out: " + url.error().text());
      continue;
    }
    // A resolved reference keeps its final "/", so paths inside the store
    // can be appended.
    if (!url->ends_with('/')) url->push_back('/');
    out.stores.push_back(std::move(*url));
  }
  return out;
}

SignedList fetchSignedList(const ContextPtr& ctx, HttpClient& client, const Config& cfg,
                           int64_t now) {
  std::vector<release::PublicKey> pinned;
  // One unreadable key fails the whole run rather than leaving a shorter list of pinned keys.
  for (const std::string& text : cfg.ReleaseKeys) {
    auto key = release::parsePublicKey(text);
    if (!key) return failed(msg::kReleaseKeyBad, Error::wrap("release key: ", key.error()));
    pinned.push_back(*key);
  }
  if (cfg.ReleaseState.empty())
    return failed(msg::kReleaseStateFailed, Error("no folder for the release record"));
  auto ratchet = ReleaseRatchet::load(cfg.ReleaseState);
  if (!ratchet) return failed(msg::kReleaseStateFailed, ratchet.error());

  // Nothing here ever falls back to /check: a release that cannot be fetched
  // or verified ends the run.
  const std::string base = cfg.ServerURL + "/";
  auto sig = fetchBounded(ctx, client, base + release::kSignatureName, release::kSignatureName,
                          release::kMaxSignatureFileBytes);
  if (!sig) {
    // The prefix marks fetchBounded's own size error, so the player is not told that the
    // connection failed.
    if (sig.error().text().starts_with(release::kSignatureName))
      return failed(msg::kReleaseSignatureBad, sig.error());
    return failed(msg::kConnectFailed, sig.error());
  }
  if (sig->status < 200 || sig->status > 299)
    return failed(msg::kReleaseUnsigned, Error(std::string(release::kSignatureName) + ": HTTP " +
                                               std::to_string(sig->status)));
  auto manifest = fetchBounded(ctx, client, base + release::kManifestName, release::kManifestName,
                               release::kMaxManifestBytes);
  if (!manifest) {
    if (manifest.error().text().starts_with(release::kManifestName))
      return failed(msg::kReleaseSignatureBad, manifest.error());
    return failed(msg::kConnectFailed, manifest.error());
  }
  if (manifest->status < 200 || manifest->status > 299)
    return failed(msg::kReleaseUnsigned, Error(std::string(release::kManifestName) + ": HTTP " +
                                               std::to_string(manifest->status)));

  // Kept in a local because keyIndex below refers to positions in exactly this list, and signer is
  // a reference into it.
  const std::vector<release::PublicKey> trusted = ratchet->trusted(pinned);
  release::ReleasePolicy policy;
  policy.product = cfg.ReleaseProduct;
  policy.now = now;
  auto verdict = release::verifyRelease(manifest->body, sig->body, trusted, policy);
  if (!verdict) return failed(faultMessage(verdict.fault), verdict.error);
  const release::VerifiedRelease& r = *verdict.release;
  const release::PublicKey& signer = trusted.at(r.keyIndex);
  // Checked after verification because the floor depends on which key signed. An equal serial
  // passes, so the installed release can be checked again: with a floor of 12, 12 is accepted and
  // 11 refused.
  if (uint64_t floor = ratchet->floor(signer); r.manifest.serial < floor) {
    return failed(msg::kReleaseOlder,
                  Error("release " + std::to_string(r.manifest.serial) + " is older than release " +
                        std::to_string(floor) + " seen before"));
  }

  // Converted before the ratchet is touched, so a manifest with an unusable size does not raise
  // the recorded serial.
  auto groups = manifestGroups(r.manifest);
  if (!groups) return failed(msg::kReleaseSignatureBad, groups.error());

  // Recorded before anything is installed: once seen, an older release is
  // refused even when this run fails later.
  const std::string before = ratchet->encode();
  ratchet->accept(signer, r.manifest.serial, r.manifest.nextKeys);
  // Running the same release again changes nothing and writes nothing. When a write is needed and
  // fails, the run stops here, before any file list is returned.
  if (ratchet->encode() != before) {
    if (Error e = ratchet->save(cfg.ReleaseState)) return failed(msg::kReleaseStateFailed, e);
  }

  SignedList out;
  out.groups = std::move(*groups);
  // Copied out of the manifest, which goes away with verdict when this function returns; const
  // lets the holders share one copy.
  out.files = std::make_shared<const SignedFiles>(manifestFiles(r.manifest));
  out.chunks = std::make_shared<const ChunkSources>(
      manifestChunkSources(r.manifest, base + release::kManifestName));
  return out;
}

}  // namespace vorn
