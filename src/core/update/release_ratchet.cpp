// The serial ratchet and the rotated keys of signed releases, and their file.
#include "core/update/release_ratchet.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

#include "core/base/directories.h"
#include "core/base/fs.h"
#include "core/base/json.h"
#include "core/base/os.h"
#include "core/base/unique_fd.h"
#include "core/base/write_all.h"

namespace vorn {

namespace {

using release::PublicKey;

// Keeps the accepted serials as a small graph in which namedBy links a key to the one that
// introduced it. trusted follows the links from naming key to named key, while floor follows them
// both ways, so the two can cover different sets of keys. A caller loads the state, asks trusted
// which keys may sign, compares a verified release with floor, then calls accept and save. accept
// changes memory only; without save the next run does not know of it.
constexpr int kFormat = 1;

int syncFd(int fd) {
#ifdef _WIN32
  return ::_commit(fd);
#else
  return ::fsync(fd);
#endif
}

std::optional<PublicKey> keyFrom(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  auto k = release::parsePublicKey(v.get<std::string>());
  if (!k) return std::nullopt;
  return *k;
}

}  // namespace

ReleaseRatchet ReleaseRatchet::decode(std::string_view text) {
  ReleaseRatchet r;
  if (text.size() > kMaxRatchetBytes || !isValidJson(text)) return r;
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return r;
  auto format = doc.find("format");
  // A negative or fractional number does not count as unsigned, so it is refused before get could
  // convert it.
  if (format == doc.end() || !format->is_number_unsigned() || format->get<uint64_t>() != kFormat)
    return r;
  auto keys = doc.find("keys");
  if (keys == doc.end() || !keys->is_array()) return r;
  for (const Json& k : *keys) {
    // From here on one bad entry discards the whole list, so callers never see a partial state.
    // The count is tested before adding: 1024 entries load, a 1025th empties the result.
    if (!k.is_object() || r.keys_.size() >= kMaxRatchetKeys) return ReleaseRatchet{};
    RatchetKey entry;
    auto key = k.find("key");
    auto serial = k.find("serial");
    if (key == k.end() || serial == k.end() || !serial->is_number_unsigned())
      return ReleaseRatchet{};
    auto parsed = keyFrom(*key);
    if (!parsed || r.find(*parsed)) return ReleaseRatchet{};
    entry.key = *parsed;
    entry.serial = serial->get<uint64_t>();
    // An absent named_by is valid, but an unparsable one is not: dropping it would silently unlink
    // the key from its family.
    if (auto by = k.find("named_by"); by != k.end()) {
      entry.namedBy = keyFrom(*by);
      if (!entry.namedBy) return ReleaseRatchet{};
    }
    r.keys_.push_back(std::move(entry));
  }
  return r;
}

// The text depends only on keys_ and its order, which lets fetchSignedList compare two encodings
// to learn whether accept changed anything.
std::string ReleaseRatchet::encode() const {
  std::string out = "{\"format\":" + std::to_string(kFormat) + ",\"keys\":[";
  for (size_t i = 0; i < keys_.size(); i++) {
    const RatchetKey& k = keys_[i];
    out += i ? ",\n" : "\n";
    out +=
        "{\"key\":\"" + release::publicKeyLine(k.key) + "\",\"serial\":" + std::to_string(k.serial);
    if (k.namedBy) out += ",\"named_by\":\"" + release::publicKeyLine(*k.namedBy) + "\"";
    out += "}";
  }
  out += "\n]}\n";
  return out;
}

Result<ReleaseRatchet> ReleaseRatchet::load(const std::string& path) {
  auto text = readWholeFile(path, kMaxRatchetBytes);
  if (!text) {
    if (text.error().is(ErrorKind::notExist)) return ReleaseRatchet{};
    return text.error();
  }
  return decode(*text);
}

Error ReleaseRatchet::save(const std::string& path) const {
  size_t slash = lastPathSeparator(path);
  if (slash != std::string::npos && slash > 0) {
    if (Error e = mkdirAll(path.substr(0, slash))) return e;
  }
  FileWriteLock lock(path);
  const std::string tmp = path + ".tmp";
  const std::string data = encode();
  // O_TRUNC clears whatever an earlier failed save left under this fixed name.
  UniqueFd fd(openFile(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (fd.get() < 0) return pathError("open", tmp, errno);
  if (Error e = writeAll(fd.get(), data.data(), data.size(), tmp)) return e;
  // On disk before it takes the name: a crash must never leave a short
  // file, which would read as nothing seen.
  if (syncFd(fd.get()) != 0) return pathError("fsync", tmp, errno);
  // Closed explicitly so that an error reported by close stops the rename and path keeps its old
  // content.
  if (fd.close() != 0) return pathError("close", tmp, errno);
  if (renameReplace(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because removeFile may overwrite errno.
    int err = errno;
    removeFile(tmp);
    return pathError("rename", path, err);
  }
  return {};
}

RatchetKey* ReleaseRatchet::find(const PublicKey& key) {
  for (auto& k : keys_)
    if (k.key == key) return &k;
  return nullptr;
}

const RatchetKey* ReleaseRatchet::find(const PublicKey& key) const {
  for (const auto& k : keys_)
    if (k.key == key) return &k;
  return nullptr;
}

std::vector<PublicKey> ReleaseRatchet::trusted(const std::vector<PublicKey>& pinned) const {
  std::vector<PublicKey> out = pinned;
  auto has = [&](const PublicKey& k) { return std::find(out.begin(), out.end(), k) != out.end(); };
  // Repeats until a pass adds nothing, since entries may precede the key that named them. With A
  // pinned and entries C (named by B), B (named by A), the first pass adds B, the second C, the
  // third ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const RatchetKey& k : keys_) {
      if (k.namedBy && has(*k.namedBy) && !has(k.key)) {
        out.push_back(k.key);
        grew = true;
      }
    }
  }
  return out;
}

// With A at serial 12 and B, named by A, at 15, the floor is 15 for both. A key without entry or
// links gets 0.
uint64_t ReleaseRatchet::floor(const PublicKey& key) const {
  // The key's family: every key linked to it by naming, either way.
  std::vector<PublicKey> family{key};
  auto in = [&](const PublicKey& k) {
    return std::find(family.begin(), family.end(), k) != family.end();
  };
  for (bool grew = true; grew;) {
    grew = false;
    for (const RatchetKey& k : keys_) {
      if (!k.namedBy) continue;
      // True when exactly one end of the link is in the family; the other end then joins,
      // whichever way the naming went.
      if (in(k.key) != in(*k.namedBy)) {
        family.push_back(in(k.key) ? *k.namedBy : k.key);
        grew = true;
      }
    }
  }
  uint64_t serial = 0;
  for (const RatchetKey& k : keys_)
    if (in(k.key)) serial = std::max(serial, k.serial);
  return serial;
}

void ReleaseRatchet::accept(const PublicKey& signer, uint64_t serial,
                            const std::vector<PublicKey>& nextKeys) {
  auto raise = [&](const PublicKey& key, const std::optional<PublicKey>& namedBy) {
    if (RatchetKey* k = find(key)) {
      // namedBy stays as it was, so a key keeps its first link, or its lack of one, when another
      // key names it later.
      k->serial = std::max(k->serial, serial);
      return;
    }
    // Capped at what decode accepts: one entry more and the saved file would read back as empty.
    if (keys_.size() >= kMaxRatchetKeys) return;
    keys_.push_back(RatchetKey{key, serial, namedBy});
  };
  // The next keys receive the same serial, so a release signed by one of them is held to it from
  // its first use.
  raise(signer, std::nullopt);
  for (const PublicKey& next : nextKeys) {
    if (next != signer) raise(next, signer);
  }
}

}  // namespace vorn
