// Writing and reading the release manifest.
#include "core/release/manifest.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <functional>
#include <vector>

#include "core/base/json.h"
#include "core/base/quote.h"
#include "core/base/text.h"
#include "core/release/release_claim.h"

namespace vorn::release {
namespace {

using Token = JsonReader::Token;

// Turns a manifest into its JSON bytes and back. parseManifest first tries CanonicalReader, which
// accepts just the byte layout writeManifest produces, and hands any other text to the general
// Reader; whichever succeeds, checkManifest has the last word. writeManifest runs the same check
// before it emits a byte, so both directions hold a manifest to the same rules. The readers leave
// paths, store URLs and the order of groups unjudged, so their result is not usable until that
// check has passed. The writer's literals and CanonicalReader's must change together.
bool validUtf8Text(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Eight ASCII bytes at once: a manifest is almost all ASCII.
    if (s.size() - i >= 8) {
      // memcpy reads the eight bytes at any alignment. The mask keeps the top bit of each byte, so
      // a zero result means that none of them starts or continues a multi-byte sequence, whatever
      // the machine's byte order.
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    // A length of 0 stands for a malformed sequence; otherwise the whole sequence is stepped over,
    // so the next round starts on a character boundary.
    size_t n = utf8Length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      static const char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// True the first time a key is met; marks it met.
bool once(bool& seen) {
  if (seen) return false;
  seen = true;
  return true;
}

// Reads the manifest with the pull reader; every error says where.
class Reader {
 public:
  explicit Reader(std::string_view text) : r_(text, /*firstValueOnly=*/false), size_(text.size()) {}

  // Takes the keys in any order. One flag per known key catches a repeated key at once and, after
  // the closing brace, a required key that never came.
  Result<Manifest> read() {
    Manifest m;
    if (r_.next() != Token::beginObject) return fail("expected an object");
    bool format = false, product = false, serial = false, created = false, expires = false,
         files = false, nextKeys = false, stores = false;
    for (;;) {
      Token t = r_.next();
      if (t == Token::endObject) break;
      if (t != Token::key) return fail("expected a key");
      // The key is kept in its own string because the messages below still name it after the
      // reader has moved on to the value.
      std::string key = r_.text();
      uint64_t n = 0;
      if (key == "format") {
        if (!once(format)) return twice(key);
        if (!number(std::numeric_limits<uint32_t>::max(), n)) return fail("bad format");
        if (n != kManifestFormat)
          return Error("manifest: format " + std::to_string(n) + " is not known here");
      } else if (key == "product") {
        if (!once(product)) return twice(key);
        if (r_.next() != Token::string) return fail("product must be a string");
        m.product = r_.text();
      } else if (key == "serial") {
        if (!once(serial)) return twice(key);
        if (!number(std::numeric_limits<uint64_t>::max(), m.serial)) return fail("bad serial");
      } else if (key == "created" || key == "expires") {
        if (!once(key == "created" ? created : expires)) return twice(key);
        // The bound is the largest int64_t, so the cast that follows cannot give a negative time.
        if (!number(uint64_t(std::numeric_limits<int64_t>::max()), n)) return fail("bad " + key);
        (key == "created" ? m.created : m.expires) = int64_t(n);
      } else if (key == "files") {
        if (!once(files)) return twice(key);
        if (Error e = readFiles(m)) return e;
      } else if (key == "next_keys") {
        if (!once(nextKeys)) return twice(key);
        if (Error e = readKeys(m)) return e;
      } else if (key == "stores") {
        if (!once(stores)) return twice(key);
        if (Error e = readStores(m)) return e;
      } else {
        // skip takes the value's first token, hence the next() inside. The value of an unknown key
        // may be a whole object or array, and it must be consumed for the loop to meet the
        // following key.
        if (!r_.skip(r_.next())) return fail("bad value of \"" + key + "\"");
      }
    }
    // The closing brace ended only the object; a second value or stray text after it is an error.
    if (r_.next() != Token::end) return fail("unexpected text after the document");
    // next_keys and stores may be missing, and their lists then stay empty. An empty files list is
    // accepted, but the key itself must be there.
    if (!format || !product || !serial || !created || !expires || !files)
      return Error("manifest: format, product, serial, created, expires and files are required");
    return m;
  }

 private:
  Error fail(const std::string& what) {
    // An error of the JSON reader comes first: with broken JSON the token is merely not the
    // expected one, and the syntax error is the real cause.
    if (r_.error()) return Error::wrap("manifest: bad JSON: ", r_.error());
    return Error("manifest: " + what);
  }
  Error twice(const std::string& key) { return Error("manifest: \"" + key + "\" given twice"); }

  // Consumes one token even when it is not a number, which does no harm because the callers stop
  // reading on false.
  bool number(uint64_t max, uint64_t& out) {
    return r_.next() == Token::number && parseDecimal(r_.text(), max, out);
  }

  Error readFiles(Manifest& m) {
    if (r_.next() != Token::beginArray) return fail("files must be an array");
    // A file's record takes some 150 bytes; a guess saves the vector's regrowth.
    m.files.reserve(std::min(kMaxManifestFiles, size_ / 160));
    for (;;) {
      Token t = r_.next();
      if (t == Token::endArray) return Error();
      if (t != Token::beginObject) return fail("each file must be an object");
      // Tested before the record is added, so exactly kMaxManifestFiles records are accepted and
      // the next one is refused.
      if (m.files.size() >= kMaxManifestFiles) return fail("too many files");
      ManifestFile& f = m.files.emplace_back();
      // Made only for an error: a release lists many files.
      auto where = [&m] { return "file " + std::to_string(m.files.size()) + ": "; };
      // Fresh flags for each record; a key may come once per file, not once per document.
      bool path = false, size = false, crc = false, sha = false, repeat = false, group = false,
           index = false;
      for (;;) {
        t = r_.next();
        if (t == Token::endObject) break;
        if (t != Token::key) return fail(where() + "expected a key");
        std::string key = r_.text();
        uint64_t n = 0;
        if (key == "path") {
          if (!once(path)) return twice(key);
          if (r_.next() != Token::string) return fail(where() + "path must be a string");
          f.path = r_.text();
        } else if (key == "size") {
          if (!once(size)) return twice(key);
          if (!number(uint64_t(std::numeric_limits<int64_t>::max()), f.size))
            return fail(where() + "bad size");
        } else if (key == "crc32") {
          if (!once(crc)) return twice(key);
          if (!number(std::numeric_limits<uint32_t>::max(), n)) return fail(where() + "bad crc32");
          f.crc32 = uint32_t(n);
        } else if (key == "sha256") {
          if (!once(sha)) return twice(key);
          if (r_.next() != Token::string) return fail(where() + "bad sha256");
          auto d = sha256FromHex(r_.text());
          if (!d) return fail(where() + "bad sha256");
          f.sha256 = *d;
        } else if (key == "repeat") {
          if (!once(repeat)) return twice(key);
          if (r_.next() != Token::boolean) return fail(where() + "repeat must be true or false");
          f.repeat = r_.boolean();
        } else if (key == "group") {
          if (!once(group)) return twice(key);
          if (!number(std::numeric_limits<uint32_t>::max(), n)) return fail(where() + "bad group");
          f.group = uint32_t(n);
        } else if (key == "index") {
          if (!once(index)) return twice(key);
          if (r_.next() != Token::string) return fail(where() + "bad index");
          // The optional result goes straight into the field: a file without the key keeps an
          // empty index, while text that is not a digest is an error and never passes for a
          // missing index.
          f.index = sha256FromHex(r_.text());
          if (!f.index) return fail(where() + "bad index");
        } else {
          if (!r_.skip(r_.next())) return fail(where() + "bad value of \"" + key + "\"");
        }
      }
      if (!path || !size || !crc || !sha || !repeat || !group)
        return Error("manifest: " + where() +
                     "path, size, crc32, sha256, repeat and group are required");
    }
  }

  Error readKeys(Manifest& m) {
    if (r_.next() != Token::beginArray) return fail("next_keys must be an array");
    for (;;) {
      Token t = r_.next();
      if (t == Token::endArray) return Error();
      if (t != Token::string) return fail("next_keys must hold key strings");
      if (m.nextKeys.size() >= kMaxNextKeys) return fail("too many next_keys");
      auto k = parsePublicKey(r_.text());
      // parsePublicKey's own error is passed on behind a prefix that says which list held the bad
      // key.
      if (!k) return Error::wrap("manifest: next_keys: ", k.error());
      m.nextKeys.push_back(*k);
    }
  }

  Error readStores(Manifest& m) {
    if (r_.next() != Token::beginArray) return fail("stores must be an array");
    for (;;) {
      Token t = r_.next();
      if (t == Token::endArray) return Error();
      if (t != Token::string) return fail("stores must hold URL strings");
      if (m.stores.size() >= kMaxStores) return fail("too many stores");
      // Only the JSON type and the count are checked here; validStoreUrl judges the text later,
      // through checkManifest.
      m.stores.push_back(r_.text());
    }
  }

  JsonReader r_;
  size_t size_;
};

// The layout writeManifest gives, read without the general reader's token
// machinery: a launcher reads a large release's manifest before every
// update. Anything else in the text (white space elsewhere, escapes, other
// keys or order) answers nothing and the general reader takes over, so both
// read every document alike.
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view text) : s_(text) {}

  // Each step matches the text at pos_ and moves past it, and the || chains stop at the first
  // mismatch. An empty answer means only that the layout differs, not that the document is wrong,
  // so no message is built; the general reader starts again from the first byte and reports any
  // real error.
  std::optional<Manifest> read() {
    Manifest m;
    uint64_t n = 0;
    if (!lit("{\n\"format\":") || !num(n) || n != kManifestFormat) return std::nullopt;
    if (!lit(",\n\"product\":") || !str(m.product)) return std::nullopt;
    if (!lit(",\n\"serial\":") || !num(m.serial)) return std::nullopt;
    // A time too large for int64_t is left to the general reader, which refuses it with a message.
    if (!lit(",\n\"created\":") || !num(n) || n > uint64_t(INT64_MAX)) return std::nullopt;
    m.created = int64_t(n);
    if (!lit(",\n\"expires\":") || !num(n) || n > uint64_t(INT64_MAX)) return std::nullopt;
    m.expires = int64_t(n);
    if (!lit(",\n\"files\":[")) return std::nullopt;
    m.files.reserve(std::min(kMaxManifestFiles, s_.size() / 160));
    bool first = true;
    // The separator belongs to the literal: the first record follows a bare line break, later ones
    // a comma and a line break. The loop ends where no further record starts, and the literal
    // after it decides whether that was the proper end of the list.
    while (lit(first ? "\n{\"path\":" : ",\n{\"path\":")) {
      first = false;
      if (m.files.size() >= kMaxManifestFiles) return std::nullopt;
      ManifestFile& f = m.files.emplace_back();
      if (!str(f.path) || !lit(",\"size\":") || !num(f.size) || !lit(",\"crc32\":") || !num(n) ||
          n > UINT32_MAX)
        return std::nullopt;
      f.crc32 = uint32_t(n);
      // substr would quietly return fewer characters near the end of the text, so the 64 hex
      // digits must be known to be there before pos_ is moved over them.
      if (!lit(",\"sha256\":\"") || s_.size() - pos_ < 64) return std::nullopt;
      auto d = sha256FromHex(s_.substr(pos_, 64));
      if (!d) return std::nullopt;
      f.sha256 = *d;
      pos_ += 64;
      // The digest's closing quote is part of this literal, because the 64 digits were taken
      // without it.
      if (lit("\",\"repeat\":true"))
        f.repeat = true;
      else if (lit("\",\"repeat\":false"))
        f.repeat = false;
      else
        return std::nullopt;
      if (!lit(",\"group\":") || !num(n) || n > UINT32_MAX) return std::nullopt;
      f.group = uint32_t(n);
      // The one optional key of a record. When it is absent lit leaves pos_ alone, and the closing
      // brace is looked for at the same place.
      if (lit(",\"index\":\"")) {
        if (s_.size() - pos_ < 64 || !(f.index = sha256FromHex(s_.substr(pos_, 64))))
          return std::nullopt;
        pos_ += 64;
        if (!lit("\"")) return std::nullopt;
      }
      if (!lit("}")) return std::nullopt;
    }
    // An empty list closes on the line that opened it, while a filled one closes on a line of its
    // own; writeManifest makes the same distinction.
    if (!lit(first ? "],\n\"next_keys\":[" : "\n],\n\"next_keys\":[")) return std::nullopt;
    // The closing bracket is tried before each key. After the first key a comma must come, and a
    // string after the comma, so a trailing comma as in ["RW...",] fails at str.
    for (bool firstKey = true; !lit("]"); firstKey = false) {
      std::string line;
      if ((!firstKey && !lit(",")) || !str(line) || m.nextKeys.size() >= kMaxNextKeys)
        return std::nullopt;
      auto k = parsePublicKey(line);
      if (!k) return std::nullopt;
      m.nextKeys.push_back(*k);
    }
    if (lit(",\n\"stores\":[")) {
      for (bool firstStore = true; !lit("]"); firstStore = false) {
        if ((!firstStore && !lit(",")) || m.stores.size() >= kMaxStores) return std::nullopt;
        if (!str(m.stores.emplace_back())) return std::nullopt;
      }
      // The writer leaves the list out when it is empty.
      if (m.stores.empty()) return std::nullopt;
    }
    if (!lit("\n}\n")) return std::nullopt;
    // Bytes after the final line break are not the writer's layout, even if they are only white
    // space.
    if (pos_ != s_.size()) return std::nullopt;
    return m;
  }

 private:
  // Moves only on a match, which lets read() try one literal after another at the same place. pos_
  // never passes the end of the text, so substr cannot throw.
  bool lit(std::string_view want) {
    if (s_.substr(pos_, want.size()) != want) return false;
    pos_ += want.size();
    return true;
  }
  // Digits as the writer gives them; parseDecimal holds the rules.
  bool num(uint64_t& out) {
    size_t end = pos_;
    while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9') end++;
    // On failure pos_ stays where it was. The full 64-bit range is allowed here, and narrower
    // fields are compared by the caller.
    if (!parseDecimal(s_.substr(pos_, end - pos_), UINT64_MAX, out)) return false;
    pos_ = end;
    return true;
  }
  // A string without escapes or control characters (UTF-8 was checked before).
  bool str(std::string& out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    size_t end = pos_ + 1;
    while (end < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[end]);
      if (c == '"') break;
      // An escape would need decoding, so a string with one is left to the general reader.
      if (c == '\\' || c < 0x20) return false;
      end++;
    }
    // The text ended before a closing quote.
    if (end >= s_.size()) return false;
    // The length leaves out both quotes: for "ab" at pos_ 0, end is 3 and 3 - 0 - 1 gives 2
    // characters.
    out.assign(s_.data() + pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    return true;
  }

  // A view, so the text must outlive the reader; the strings put in the manifest are copies.
  std::string_view s_;
  size_t pos_ = 0;
};

// The check that no path comes twice: a flat table of (hash, position)
// probed in a line. A release of 100,000 files spends most of that check
// waiting on memory, so the hashes are taken first, in one pass, and each
// slot is fetched ahead of its turn.
class PathSet {
 public:
  explicit PathSet(const std::vector<ManifestFile>& files) : files_(files) {
    // A power of two lets a mask replace the division, and at least twice as many slots as files
    // keeps half of them free, so each probe ends at a free slot. For 100,000 files the doubling
    // stops at 262,144.
    size_t slots = 16;
    while (slots < files.size() * 2) slots *= 2;
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    hashes_.reserve(files.size());
    for (const ManifestFile& f : files) hashes_.push_back(std::hash<std::string_view>{}(f.path));
  }

  // False when file i's path is one of an earlier file's; call for i = 0, 1, ...
  bool insert(size_t i) {
    constexpr size_t kAhead = 16;
    // Only a hint to the processor: it changes the speed and never the answer.
    if (i + kAhead < hashes_.size()) __builtin_prefetch(&slots_[hashes_[i + kAhead] & mask_]);
    const uint64_t hash = hashes_[i];
    // The low bits of the hash pick the slot and the high half becomes the tag, so paths that meet
    // in one slot still mostly differ in tag.
    const uint32_t tag = uint32_t(hash >> 32) | 1;  // never 0, which marks a free slot
    for (size_t s = size_t(hash) & mask_;; s = (s + 1) & mask_) {
      Slot& slot = slots_[s];
      // Nothing is ever removed, so a free slot proves that no earlier file has this path.
      if (slot.tag == 0) {
        // The position fits 32 bits because checkManifest bounds the number of files before it
        // builds the set.
        slot = Slot{tag, uint32_t(i)};
        return true;
      }
      // Equal tags do not prove equal paths; the strings decide, and the tag merely saves most of
      // those comparisons.
      if (slot.tag == tag && files_[slot.position].path == files_[i].path) return false;
    }
  }

 private:
  struct Slot {
    uint32_t tag = 0;
    uint32_t position = 0;
  };
  // A reference, not a copy: the vector must outlive the set and stay unchanged while it is in
  // use.
  const std::vector<ManifestFile>& files_;
  std::vector<uint64_t> hashes_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace

// No scheme is asked for, so a relative reference such as "store/" passes. The test for empty
// comes first because back() needs a character.
bool validStoreUrl(std::string_view url) {
  if (url.empty() || url.size() > kMaxStoreUrl || url.back() != '/') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  return true;
}

bool validManifestPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxManifestPath) return false;
  // One pass: every release file's path is checked on each update.
  bool nonAscii = false;
  size_t elementStart = 0;
  // The loop runs one step past the last character so that the final element is closed like the
  // others. A leading, trailing or doubled "/" gives an empty element: in "a//b" the second slash
  // closes one of length 0.
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      std::string_view el = path.substr(elementStart, i - elementStart);
      if (el.empty() || el == "." || el == "..") return false;
      elementStart = i + 1;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
    nonAscii |= c >= 0x80;
  }
  // A path of plain ASCII is valid UTF-8 already, so the second pass is made only when a high byte
  // was seen.
  return !nonAscii || validUtf8Text(path);
}

Error checkManifest(const Manifest& m) {
  if (!validProductName(m.product))
    return Error("manifest: bad product name (1 to 64 of A-Z a-z 0-9 . _ -)");
  if (m.created < 0 || m.expires < 0) return Error("manifest: times must not be negative");
  // The counts are checked before PathSet sizes its table from them.
  if (m.files.size() > kMaxManifestFiles) return Error("manifest: too many files");
  if (m.nextKeys.size() > kMaxNextKeys) return Error("manifest: too many next_keys");
  if (m.stores.size() > kMaxStores) return Error("manifest: too many stores");
  for (const std::string& url : m.stores)
    if (!validStoreUrl(url)) return Error("manifest: bad store URL " + quoteText(url));
  PathSet seen(m.files);
  uint32_t group = 0;
  for (size_t i = 0; i < m.files.size(); i++) {
    const ManifestFile& f = m.files[i];
    auto where = [i] { return "manifest: file " + std::to_string(i + 1) + ": "; };
    if (!validManifestPath(f.path)) return Error(where() + "bad path");
    if (!seen.insert(i)) return Error(where() + "path listed twice");
    // The field is unsigned, but the general reader takes sizes only up to the largest int64_t; a
    // larger one would be written and then refused on reading.
    if (f.size > uint64_t(std::numeric_limits<int64_t>::max())) return Error(where() + "bad size");
    bool first = i == 0;
    // The first file must be in group 0, and each later one stays in the group or goes to the
    // next. So 0, 0, 1, 2 passes, while 0, 2 skips a number and 0, 1, 0 returns to a group already
    // left.
    if (first ? f.group != 0 : (f.group != group && f.group != group + 1))
      return Error(where() + "groups must run 0, 1, 2, ... with each group's files together");
    group = f.group;
  }
  return Error();
}

// Keys come in a fixed order with fixed line breaks and no optional white space, so equal
// manifests give equal bytes and a signature over them can be reproduced.
Result<std::string> writeManifest(const Manifest& m) {
  if (Error e = checkManifest(m)) return e;
  std::string out;
  out.reserve(200 + m.files.size() * 160);
  out += "{\n\"format\":" + std::to_string(kManifestFormat) + ",\n\"product\":";
  appendString(out, m.product);
  out += ",\n\"serial\":" + std::to_string(m.serial);
  out += ",\n\"created\":" + std::to_string(m.created);
  out += ",\n\"expires\":" + std::to_string(m.expires);
  out += ",\n\"files\":[";
  for (size_t i = 0; i < m.files.size(); i++) {
    const ManifestFile& f = m.files[i];
    out += i ? ",\n" : "\n";
    out += "{\"path\":";
    appendString(out, f.path);
    out += ",\"size\":" + std::to_string(f.size);
    out += ",\"crc32\":" + std::to_string(f.crc32);
    out += ",\"sha256\":\"" + toHex(f.sha256) + "\"";
    out += f.repeat ? ",\"repeat\":true" : ",\"repeat\":false";
    out += ",\"group\":" + std::to_string(f.group);
    if (f.index) out += ",\"index\":\"" + toHex(*f.index) + "\"";
    out += "}";
  }
  out += m.files.empty() ? "],\n\"next_keys\":[" : "\n],\n\"next_keys\":[";
  for (size_t i = 0; i < m.nextKeys.size(); i++) {
    if (i) out += ',';
    // The key line is base64, which holds nothing that JSON would need escaped.
    out += '"' + publicKeyLine(m.nextKeys[i]) + '"';
  }
  out += "]";
  // Leaving out the empty list matters for reading too: CanonicalReader does not accept an empty
  // stores list.
  if (!m.stores.empty()) {
    out += ",\n\"stores\":[";
    for (size_t i = 0; i < m.stores.size(); i++) {
      if (i) out += ',';
      appendString(out, m.stores[i]);
    }
    out += "]";
  }
  out += "\n}\n";
  return out;
}

Result<Manifest> parseManifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes) return Error("manifest: too large");
  // Every string the canonical layout holds is checked by checkManifest,
  // which refuses bytes that are not UTF-8 in each of them.
  if (auto canonical = CanonicalReader(text).read()) {
    if (Error e = checkManifest(*canonical)) return e;
    // The manifest is moved out of the optional, which spares copying a long file list.
    return std::move(*canonical);
  }
  // The general reader would turn bytes that are not UTF-8 into U+FFFD; a
  // manifest must name its files exactly, so such bytes are refused instead.
  if (!validUtf8Text(text)) return Error("manifest: not UTF-8");
  Reader reader(text);
  auto m = reader.read();
  if (!m) return m;
  if (Error e = checkManifest(*m)) return e;
  return m;
}

}  // namespace vorn::release
