// Release records and the store's garbage collection.
#include "vorn-release/store_gc.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>

#include "core/base/fs.h"
#include "core/base/json.h"
#include "core/release/chunk_index.h"
#include "core/release/release_claim.h"
#include "vorn-release/durable_file.h"

namespace vorn::release_tool {
namespace {

using release::Sha256Digest;

// Keeps a record of the indexes each release uses, and deletes from the store what no kept release
// reaches. A collection finds the serials by the record file names, reads the records it keeps,
// follows each index to its chunks and gathers the paths in one set; the sweep then removes files
// outside that set. The set is complete before the first file is removed, so an unreadable record
// or index ends the run with the store untouched. A release is protected only through its record,
// which therefore has to be written before collecting.
constexpr size_t kMaxRecordBytes = size_t{64} << 20;

// recordSerials accepts only names spelled exactly like this, so the two must change together.
std::string recordPath(const std::string& storeDir, uint64_t serial) {
  return storeDir + "/releases/" + std::to_string(serial) + ".json";
}

// Closes the folder on every return path. unique_ptr does not call it for a null pointer, so a
// failed opendir needs no special care.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The names in a folder (no "." or ".."); none when it does not exist.
Result<std::vector<std::string>> listFolder(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return pathError("open", dir, errno);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared before each call, since the work in the loop may have set it.
  errno = 0;
  while (dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  if (errno != 0) return pathError("read", dir, errno);
  std::sort(names.begin(), names.end());
  return names;
}

// The serials that have a record.
Result<std::vector<uint64_t>> recordSerials(const std::string& storeDir) {
  auto names = listFolder(storeDir + "/releases");
  if (!names) return names.error();
  std::vector<uint64_t> serials;
  for (const std::string& n : *names) {
    uint64_t serial = 0;
    // The number must give back the same name: "7.json" counts, while "007.json" does not,
    // whatever parseDecimal makes of it. Other names are ignored and stay in the folder.
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0 &&
        release::parseDecimal(std::string_view(n).substr(0, n.size() - 5), UINT64_MAX, serial) &&
        std::to_string(serial) + ".json" == n)
      serials.push_back(serial);
  }
  return serials;
}

// Every store path an index needs: itself and its chunks.
Error addNeeds(const std::string& storeDir, const Sha256Digest& id,
               std::unordered_set<std::string>& need) {
  std::string rel = release::chunkIndexPath(id);
  auto text = readWholeFile(storeDir + "/" + rel, release::kMaxIndexBytes);
  if (!text) return text.error();
  auto digest = release::sha256(*text);
  if (!digest) return digest.error();
  // A damaged index could name the wrong chunks, and the sweep would then delete those the release
  // really needs; hence an error rather than a best effort.
  if (*digest != id) return Error(storeDir + "/" + rel + ": content does not match its name");
  auto index = release::parseChunkIndex(*text);
  if (!index) return Error::wrap(storeDir + "/" + rel + ": ", index.error());
  need.insert(rel);
  for (const release::ChunkRef& c : index->chunks) need.insert(release::chunkPath(c));
  return Error();
}

// Removes the files of storeDir/top/xx/ that are not needed.
Error sweep(const std::string& storeDir, const std::string& top,
            const std::unordered_set<std::string>& need, uint64_t& files, uint64_t& bytes) {
  auto subs = listFolder(storeDir + "/" + top);
  if (!subs) return subs.error();
  for (const std::string& sub : *subs) {
    std::string dir = storeDir + "/" + top + "/" + sub;
    // A plain file directly under top cannot be opened as a folder and ends the sweep with an
    // error; a folder that has vanished meanwhile counts as empty.
    auto names = listFolder(dir);
    if (!names) return names.error();
    bool removed = false;
    for (const std::string& n : *names) {
      // The path is relative to storeDir, in the form that chunkIndexPath and chunkPath return. If
      // the two forms differed, needed files would be deleted.
      if (need.count(top + "/" + sub + "/" + n)) continue;
      std::string path = dir + "/" + n;
      struct stat st {};
      // The size has to be taken before the unlink. Folders are left alone, and a symlink is
      // removed itself, not its target.
      if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (::unlink(path.c_str()) != 0) return pathError("remove", path, errno);
      files++;
      bytes += uint64_t(st.st_size);
      removed = true;
    }
    // One sync per changed folder covers all its removals.
    if (removed)
      if (Error e = syncFolder(dir)) return e;
  }
  return Error();
}

}  // namespace

Error writeReleaseRecord(const std::string& storeDir, uint64_t serial,
                         const std::vector<Sha256Digest>& indexes) {
  std::string dir = storeDir + "/releases";
  // The order matters: storeDir has to exist before releases can be created in it.
  for (const std::string& d : {storeDir, dir})
    if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) return pathError("create", d, errno);
  // Digits and hex need no JSON escaping. Serial 7 without indexes gives
  // {"serial":7,"indexes":[]}.
  std::string text = "{\"serial\":" + std::to_string(serial) + ",\"indexes\":[";
  for (size_t i = 0; i < indexes.size(); i++)
    text += std::string(i ? ",\n\"" : "\n\"") + release::toHex(indexes[i]) + "\"";
  text += "]}\n";
  // Replacing lets a serial be made again after a run that stopped between the record and the
  // manifest.
  if (Error e = replaceDurably(recordPath(storeDir, serial), text, 0644)) return e;
  return syncFolder(dir);
}

Result<std::vector<Sha256Digest>> readReleaseRecord(const std::string& storeDir, uint64_t serial) {
  std::string path = recordPath(storeDir, serial);
  auto text = readWholeFile(path, kMaxRecordBytes);
  if (!text) return text.error();
  using Token = JsonReader::Token;
  JsonReader r(*text, /*firstValueOnly=*/false);
  auto bad = [&path] { return Error(path + ": not a release record"); };
  if (r.next() != Token::beginObject) return bad();
  std::vector<Sha256Digest> out;
  bool serialSeen = false, indexesSeen = false;
  for (Token t = r.next(); t != Token::endObject; t = r.next()) {
    if (t != Token::key) return bad();
    if (r.text() == "serial") {
      uint64_t n = 0;
      // The serial inside must equal the one in the file name, so a copied or renamed record is
      // refused.
      if (r.next() != Token::number || !release::parseDecimal(r.text(), UINT64_MAX, n) ||
          n != serial)
        return bad();
      serialSeen = true;
    } else if (r.text() == "indexes") {
      if (r.next() != Token::beginArray) return bad();
      // t is shared with the outer loop, whose own step then reads the token after the closing
      // bracket. An entry that is not a string holding a valid digest spoils the whole record.
      for (t = r.next(); t != Token::endArray; t = r.next()) {
        auto d = t == Token::string ? release::sha256FromHex(r.text()) : std::nullopt;
        if (!d) return bad();
        out.push_back(*d);
      }
      indexesSeen = true;
    } else if (!r.skip(r.next())) {
      return bad();
    }
  }
  // Both members must be present and nothing may follow the object. Unknown members were skipped
  // above.
  if (r.next() != Token::end || !serialSeen || !indexesSeen) return bad();
  return out;
}

Result<CollectCounts> collectStore(const std::string& storeDir, uint64_t newSerial,
                                   uint64_t previousSerial, size_t keep) {
  auto serials = recordSerials(storeDir);
  if (!serials) return serials.error();
  CollectCounts counts;
  std::vector<uint64_t> drop;
  // Sorting through reverse iterators puts the highest serial first, so the kept places go to the
  // newest releases.
  std::sort(serials->rbegin(), serials->rend());
  for (uint64_t s : *serials) {
    // A record between the two serials, or above the new one, belongs to a run that did not
    // publish. With new 9, previous 7, keep 3 and records 9, 8, 7, 6 and 5, the kept ones are 9, 7
    // and 6, while 8 and 5 are dropped.
    bool published = s == newSerial || s <= previousSerial;
    if (published && counts.kept.size() < keep)
      counts.kept.push_back(s);
    else
      drop.push_back(s);
  }
  std::unordered_set<std::string> need;
  for (uint64_t s : counts.kept) {
    auto ids = readReleaseRecord(storeDir, s);
    if (!ids) return Error::wrap("store not cleaned: ", ids.error());
    for (const Sha256Digest& id : *ids)
      if (Error e = addNeeds(storeDir, id, need))
        return Error::wrap("store not cleaned: release " + std::to_string(s) + ": ", e);
  }
  // Takes the byte total of the removed indexes, so counts.bytes covers chunks alone.
  uint64_t ignored = 0;
  // Indexes go before chunks, so a run that stops in between leaves no unneeded index pointing at
  // removed chunks.
  if (Error e = sweep(storeDir, "index", need, counts.indexes, ignored)) return e;
  if (Error e = sweep(storeDir, "chunks", need, counts.chunks, counts.bytes)) return e;
  for (uint64_t s : drop) {
    std::string path = recordPath(storeDir, s);
    // A record that is already gone is as good as removed, and is counted too.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
    counts.records++;
  }
  if (!drop.empty())
    if (Error e = syncFolder(storeDir + "/releases")) return e;
  return counts;
}

}  // namespace vorn::release_tool
