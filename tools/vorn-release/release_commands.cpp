// keygen, make and verify.
#include "vorn-release/release_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/base/fs.h"
#include "core/release/manifest_compare.h"
#include "core/release/signed_release.h"
#include "vorn-release/durable_file.h"
#include "vorn-release/folder_scan.h"
#include "vorn-release/store_check.h"
#include "vorn-release/store_gc.h"

namespace vorn::release_tool {
namespace {

using namespace vorn::release;

// Creates key pairs, builds signed releases and checks them; an error that stops a command goes to
// err and gives status 1. Making a release compares the serial with the manifest already in the
// output folder, scans the game folder while filling the chunk store, then writes the release
// record, the manifest and the signature, and cleans the store last. That order matters: the
// record protects the new release's chunks during the clean-up, and the clean-up may only run once
// the new release is in place. Verifying goes from the signature to the store and then to the game
// folder, with the verified manifest as the measure for both.
int fail(std::FILE* err, const std::string& text) {
  std::fprintf(err, "vorn-release: %s\n", text.c_str());
  return 1;
}

// Only ENOENT counts as absent. A path that cannot be examined, for instance for lack of
// permission, is taken as existing, so keygen refuses it. lstat does not follow links, so a
// dangling symlink exists too.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// For example 86400 gives "1970-01-02 00:00:00 UTC". With a four-digit year that is 23 characters
// and the terminator, which fits buf.
std::string utcText(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// The serial of the release already in dir, 0 when there is none.
Result<uint64_t> currentSerial(const std::string& dir) {
  std::string path = dir + "/" + kManifestName;
  auto text = readWholeFile(path, kMaxManifestBytes);
  if (!text) {
    // Only a missing manifest means serial 0. Any other read error, or a manifest that does not
    // parse, is passed on, because taking it for 0 would let a lower serial replace a higher one.
    if (text.error().is(ErrorKind::notExist)) return uint64_t{0};
    return text.error();
  }
  auto m = parseManifest(*text);
  if (!m)
    return Error::wrap(path + ": cannot tell its serial (move it away to start over): ", m.error());
  return m->serial;
}

// Each value is tried as key text first and as a path second. The first one that is neither ends
// the whole list with an error, so a mistyped key is not silently dropped while the others are
// used.
Result<std::vector<PublicKey>> publicKeys(const std::vector<std::string>& given) {
  std::vector<PublicKey> keys;
  for (const std::string& g : given) {
    auto k = parsePublicKey(g);
    if (!k) {
      // Not a key line: perhaps the .pub file's path.
      auto text = readWholeFile(g, 4096);
      if (!text) return Error::wrap("--public-key: not a key, and ", text.error());
      k = parsePublicKey(*text);
      if (!k) return Error::wrap("--public-key " + g + ": ", k.error());
    }
    keys.push_back(*k);
  }
  return keys;
}

}  // namespace

int runKeygen(const ReleaseOptions& o, std::FILE* out, std::FILE* err) {
  std::string pubPath = o.out + ".pub", keyPath = o.out + ".key";
  // Both names are tested before a key is generated, so a leftover of either file stops the
  // command before anything is written.
  for (const std::string& p : {pubPath, keyPath})
    if (exists(p)) return fail(err, p + " already exists; it is not overwritten");
  auto key = generateSecretKey();
  if (!key) return fail(err, key.error().text());
  // The secret key first: a public key without its secret is worth nothing.
  if (Error e = createDurably(keyPath, secretKeyFile(*key), 0600)) return fail(err, e.text());
  if (Error e = createDurably(pubPath, publicKeyFile(key->publicKey()), 0644))
    return fail(err, e.text());
  std::fprintf(out, "secret key: %s (keep it off the server)\npublic key: %s\n%s\n",
               keyPath.c_str(), pubPath.c_str(), publicKeyLine(key->publicKey()).c_str());
  return 0;
}

int runMake(const ReleaseOptions& o, int64_t now, std::FILE* out, std::FILE* err) {
  auto keyText = readWholeFile(o.keyFile, 4096);
  if (!keyText) return fail(err, keyText.error().text());
  auto key = parseSecretKey(*keyText);
  if (!key) return fail(err, o.keyFile + ": " + key.error().text());

  // An existing folder is the normal case from the second release on. Only the last part of the
  // path is created; a missing parent is an error.
  if (::mkdir(o.out.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(err, pathError("create", o.out, errno).text());
  auto previous = currentSerial(o.out);
  if (!previous) return fail(err, previous.error().text());
  // With serial 7 in place, 7 is refused and 8 passes; in an empty folder the previous serial is
  // 0, so 1 is the lowest. The test comes before the scan, so a refused serial costs no hashing
  // and leaves the store as it was.
  if (o.serial <= *previous)
    return fail(err, "serial " + std::to_string(o.serial) + " is not above serial " +
                         std::to_string(*previous) + " already in " + o.out);

  std::string storeDir = o.out + "/store";
  // The object is made even with --no-store, but the scan then gets a null pointer instead and
  // cuts no chunks.
  ChunkStore store(storeDir);
  std::vector<std::optional<Sha256Digest>> indexes;
  auto files = scanFolder(
      o.root, o.groupsFile, [err](const std::string& line) { std::fprintf(err, "%s\n", line.c_str()); },
      o.noStore ? nullptr : &store, &indexes);
  if (!files) return fail(err, files.error().text());
  if (files->empty())
    return fail(err, o.root + ": no file to release (launchers take an empty list as outdated)");

  Manifest m;
  m.product = o.product;
  m.serial = o.serial;
  m.created = now;
  // The days are widened before the multiplication: 36500 days are 3153600000 seconds, more than a
  // signed 32-bit long can hold.
  m.expires = now + int64_t(o.expiresDays) * 86400;
  m.files.reserve(files->size());
  uint64_t bytes = 0;
  std::vector<Sha256Digest> used;
  // indexes[i] belongs to files[i], so both lists must have the same length and order. A small
  // file has no index; it is listed in the manifest but adds nothing to used.
  for (size_t i = 0; i < files->size(); i++) {
    const ListedFile& f = (*files)[i];
    m.files.push_back({f.path, f.size, f.crc32, *f.sha256, f.repeat, f.group, indexes[i]});
    if (indexes[i]) used.push_back(*indexes[i]);
    bytes += f.size;
  }
  // A release without big files names no stores in its manifest. Otherwise the store is synced
  // first, before the record and the manifest that refer to its contents are written.
  if (!used.empty()) {
    m.stores = o.storeUrls.empty() ? std::vector<std::string>{"store/"} : o.storeUrls;
    if (Error e = store.sync()) return fail(err, e.text());
  }
  // The store's record of this release before its manifest: a published
  // release always has one, so a later clean-up keeps what it needs.
  bool hasStore = exists(storeDir);
  // With --no-store a store left by earlier releases still gets a record, with an empty index
  // list. This release then takes one of the kept places in the clean-up, and older ones age out
  // as usual.
  if (hasStore)
    if (Error e = writeReleaseRecord(storeDir, m.serial, used)) return fail(err, e.text());
  auto text = writeManifest(m);
  if (!text) return fail(err, text.error().text());
  // The signature is made for this very text, so the same string has to be written below;
  // serializing m again for the file could break the match.
  auto sig = signManifest(*key, m, *text, now);
  if (!sig) return fail(err, sig.error().text());
  // Both files whole on disk before either takes its name; the manifest
  // first, so a server re-reading between the two renames fails to verify
  // rather than pairing an old manifest with a new signature's comment.
  std::string manifestPath = o.out + "/" + kManifestName, sigPath = o.out + "/" + kSignatureName;
  if (Error e = replaceDurably(manifestPath, *text, 0644)) return fail(err, e.text());
  if (Error e = replaceDurably(sigPath, *sig, 0644)) return fail(err, e.text());
  // Makes both new names durable before the clean-up deletes chunks that only older releases need.
  if (Error e = syncFolder(o.out)) return fail(err, e.text());
  std::fprintf(out, "release %s serial %llu: %zu files, %llu bytes, expires %s, key %s\n",
               m.product.c_str(), static_cast<unsigned long long>(m.serial), m.files.size(),
               static_cast<unsigned long long>(bytes), utcText(m.expires).c_str(),
               keyIdText(key->id).c_str());
  const StoreCounts& sc = store.counts();
  if (!used.empty())
    std::fprintf(out, "store: %zu big files in %llu chunks (%llu new, %llu bytes written)\n",
                 used.size(), static_cast<unsigned long long>(sc.chunks),
                 static_cast<unsigned long long>(sc.chunksWritten),
                 static_cast<unsigned long long>(sc.bytesWritten));
  if (!hasStore) return 0;
  // Only now that the new release is in place may what it does not need go.
  auto gc = collectStore(storeDir, m.serial, *previous);
  if (!gc) {
    // The release itself is made; the store only holds more than it needs.
    std::fprintf(err, "vorn-release: %s\n", gc.error().text().c_str());
    return 0;
  }
  std::string kept;
  // The serials come newest first, as in "9, 8, 7".
  for (uint64_t s : gc->kept) kept += (kept.empty() ? "" : ", ") + std::to_string(s);
  std::fprintf(out, "store: kept for releases %s; removed %llu indexes, %llu chunks (%llu bytes)\n",
               kept.c_str(), static_cast<unsigned long long>(gc->indexes),
               static_cast<unsigned long long>(gc->chunks),
               static_cast<unsigned long long>(gc->bytes));
  return 0;
}

// After the signature check only r.manifest is used, which comes out of verifyRelease. Each stage
// can end the run: with problems in the store, the game folder is not compared.
int runVerify(const ReleaseOptions& o, int64_t now, std::FILE* out, std::FILE* err) {
  auto keys = publicKeys(o.publicKeys);
  if (!keys) return fail(err, keys.error().text());
  auto manifest = readWholeFile(o.releaseDir + "/" + kManifestName, kMaxManifestBytes);
  if (!manifest) return fail(err, manifest.error().text());
  auto sig = readWholeFile(o.releaseDir + "/" + kSignatureName, kMaxSignatureFileBytes);
  if (!sig) return fail(err, sig.error().text());
  ReleasePolicy policy;
  policy.now = now;
  policy.graceSeconds = 0;  // the operator wants to know at once
  ReleaseVerdict v = verifyRelease(*manifest, *sig, *keys, policy);
  if (!v) return fail(err, v.error.text());
  const VerifiedRelease& r = *v.release;
  std::fprintf(out, "signature good: release %s serial %llu, %zu files, expires %s, key %s\n",
               r.claim.product.c_str(), static_cast<unsigned long long>(r.claim.serial),
               r.manifest.files.size(), utcText(r.claim.expires).c_str(),
               keyIdText(r.signature.keyId).c_str());
  std::string storeDir = o.releaseDir + "/store";
  bool anyIndex = false;
  for (const ManifestFile& f : r.manifest.files) anyIndex = anyIndex || f.index.has_value();
  // Without --store an absent store folder is passed over, and a present one is checked by sizes.
  // With --store the check runs even when the folder is absent, and each index is then reported as
  // a problem.
  if (anyIndex && (o.checkStore || exists(storeDir))) {
    auto n = checkStore(r.manifest, storeDir, o.checkStore, [err](const std::string& line) {
      std::fprintf(err, "store: %s\n", line.c_str());
    });
    if (n.problems)
      return fail(err, storeDir + ": " + std::to_string(n.problems) + " problem(s)");
    std::fprintf(out, "store good: %llu indexes, %llu chunks%s\n",
                 static_cast<unsigned long long>(n.indexes),
                 static_cast<unsigned long long>(n.chunks),
                 o.checkStore ? " (content read)" : " (sizes)");
  } else if (o.checkStore) {
    // Asking for the store check on a release that names no index is a failure, so the operator
    // does not take an unchecked store for a good one.
    return fail(err, anyIndex ? storeDir + " is missing" : "the release names no chunk index");
  }
  if (o.root.empty()) return 0;
  // No store is passed, so this scan lists and hashes the folder without cutting chunks.
  auto files = scanFolder(o.root, o.groupsFile, [err](const std::string& line) {
    std::fprintf(err, "%s\n", line.c_str());
  });
  if (!files) return fail(err, files.error().text());
  // Without the groups file the folder's grouping is unknown; its content
  // is compared all the same.
  CompareOptions opts;
  opts.grouping = !o.groupsFile.empty();
  auto diffs = compareWithManifest(r.manifest, *files, opts);
  // Every difference is printed before the command fails, so one run shows the whole list.
  for (const std::string& d : diffs) std::fprintf(err, "differs: %s\n", d.c_str());
  if (!diffs.empty())
    return fail(
        err, o.root + " differs from the release in " + std::to_string(diffs.size()) + " place(s)");
  std::fprintf(out, "%s matches the release\n", o.root.c_str());
  return 0;
}

}  // namespace vorn::release_tool
