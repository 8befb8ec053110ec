// Writing and reading a big file's chunk index.
#include "core/release/chunk_index.h"

#include <limits>
#include <utility>

#include "core/base/json.h"
#include "core/release/chunker.h"
#include "core/release/release_claim.h"

namespace vorn::release {
namespace {

using Token = JsonReader::Token;

// Reads the index token by token and checks its form; whether the numbers agree with each other is
// left to checkChunkIndex. number, digest and readChunks each take the next token themselves, so
// they must be called right after the key. Reading uses up r_, so one Reader serves one read.
class Reader {
 public:
  explicit Reader(std::string_view text) : r_(text, /*firstValueOnly=*/false) {}

  Result<ChunkIndex> read() {
    ChunkIndex index;
    if (r_.next() != Token::beginObject) return fail("expected an object");
    // Each flag records that its key was seen. They catch repeated keys, and after the loop they
    // show which required keys are absent, as keys may come in any order.
    bool format = false, size = false, sha = false, chunks = false;
    for (;;) {
      Token t = r_.next();
      if (t == Token::endObject) break;
      if (t != Token::key) return fail("expected a key");
      std::string key = r_.text();
      uint64_t n = 0;
      if (key == "format") {
        if (!once(format)) return twice(key);
        if (!number(std::numeric_limits<uint32_t>::max(), n)) return fail("bad format");
        if (n != kChunkIndexFormat)
          return Error("chunk index: format " + std::to_string(n) + " is not known here");
      } else if (key == "size") {
        // The limit is that of int64_t although the field is unsigned, so the size also fits
        // signed file offsets.
        if (!once(size)) return twice(key);
        if (!number(uint64_t(std::numeric_limits<int64_t>::max()), index.size))
          return fail("bad size");
      } else if (key == "sha256") {
        if (!once(sha)) return twice(key);
        if (!digest(index.sha256)) return fail("bad sha256");
      } else if (key == "chunks") {
        if (!once(chunks)) return twice(key);
        if (Error e = readChunks(index)) return e;
      } else if (!r_.skip(r_.next())) {
        // Unknown keys are allowed and their values skipped whole; only a value that cannot be
        // skipped is an error.
        return fail("bad value of \"" + key + "\"");
      }
    }
    // The reader was told not to stop after the first value, so anything following the closing
    // brace shows up here.
    if (r_.next() != Token::end) return fail("unexpected text after the document");
    if (!format || !size || !sha || !chunks)
      return Error("chunk index: format, size, sha256 and chunks are required");
    return index;
  }

 private:
  // exchange sets the flag and returns its old value, so the first call for a key gives true and
  // the second false.
  static bool once(bool& seen) { return !std::exchange(seen, true); }
  // Broken JSON also shows up as an unexpected token, so the reader's own error is preferred to
  // what, which would hide the real cause.
  Error fail(const std::string& what) {
    if (r_.error()) return Error::wrap("chunk index: bad JSON: ", r_.error());
    return Error("chunk index: " + what);
  }
  Error twice(const std::string& key) { return Error("chunk index: \"" + key + "\" given twice"); }
  // The token must be a number, so digits in quotes are refused. The caller's max guards its later
  // narrowing.
  bool number(uint64_t max, uint64_t& out) {
    return r_.next() == Token::number && parseDecimal(r_.text(), max, out);
  }
  bool digest(Sha256Digest& out) {
    if (r_.next() != Token::string) return false;
    auto d = sha256FromHex(r_.text());
    // out is written only when the text is a valid digest.
    if (d) out = *d;
    return d.has_value();
  }

  // Starts at the value of "chunks" and uses up everything to its closing bracket, so that read
  // can go on with the next key.
  Error readChunks(ChunkIndex& index) {
    if (r_.next() != Token::beginArray) return fail("chunks must be an array");
    for (;;) {
      Token t = r_.next();
      if (t == Token::endArray) return Error();
      if (t != Token::beginObject) return fail("each chunk must be an object");
      // Tested before the vector grows, so an oversized list stops at the limit instead of being
      // held in memory first.
      if (index.chunks.size() >= kMaxIndexChunks) return fail("too many chunks");
      // The reference stays valid for this round, since the vector next grows only after the chunk
      // is complete.
      ChunkRef& c = index.chunks.emplace_back();
      // The new chunk is already in the vector, so its size is the chunk's number counted from 1.
      auto where = [&index] { return "chunk " + std::to_string(index.chunks.size()) + ": "; };
      bool size = false, crc = false, sha = false, stored = false;
      for (;;) {
        t = r_.next();
        if (t == Token::endObject) break;
        if (t != Token::key) return fail(where() + "expected a key");
        std::string key = r_.text();
        uint64_t n = 0;
        if (key == "size" || key == "crc32" || key == "stored") {
          if (!once(key == "size" ? size : key == "crc32" ? crc : stored)) return twice(key);
          // Capping at 32 bits makes the conversion below lossless.
          if (!number(std::numeric_limits<uint32_t>::max(), n)) return fail(where() + "bad " + key);
          (key == "size" ? c.size : key == "crc32" ? c.crc32 : c.stored) = uint32_t(n);
        } else if (key == "sha256") {
          if (!once(sha)) return twice(key);
          if (!digest(c.sha256)) return fail(where() + "bad sha256");
        } else if (!r_.skip(r_.next())) {
          return fail(where() + "bad value of \"" + key + "\"");
        }
      }
      // stored may be absent, because writeChunkIndex leaves it out when it is 0.
      if (!size || !crc || !sha)
        return Error("chunk index: " + where() + "size, crc32 and sha256 are required");
    }
  }

  JsonReader r_;
};

}  // namespace

// Both writeChunkIndex and parseChunkIndex run this, so an index that can be written obeys the
// same rules as one that is accepted.
Error checkChunkIndex(const ChunkIndex& index) {
  if (index.chunks.size() > kMaxIndexChunks) return Error("chunk index: too many chunks");
  uint64_t total = 0;
  for (size_t i = 0; i < index.chunks.size(); i++) {
    const ChunkRef& c = index.chunks[i];
    auto where = [i] { return "chunk index: chunk " + std::to_string(i + 1) + ": "; };
    if (c.size == 0 || c.size > kChunkMax) return Error(where() + "bad size");
    // 0 means that no separate stored length applies, and it passes because the size is above 0 by
    // now. For a size of 1000, a stored length of 999 passes and 1000 is refused.
    if (c.stored >= c.size) return Error(where() + "a stored length must be below the size");
    total += c.size;
  }
  // An index without chunks therefore passes only with a size of 0.
  if (total != index.size) return Error("chunk index: the chunks do not add up to the file's size");
  return Error();
}

// Key order and line breaks are fixed, so equal indexes give equal bytes and with them equal
// digests.
Result<std::string> writeChunkIndex(const ChunkIndex& index) {
  if (Error e = checkChunkIndex(index)) return e;
  std::string out;
  // An estimate that saves reallocations; the string grows further if it falls short.
  out.reserve(120 + index.chunks.size() * 120);
  out += "{\n\"format\":" + std::to_string(kChunkIndexFormat);
  out += ",\n\"size\":" + std::to_string(index.size);
  out += ",\n\"sha256\":\"" + toHex(index.sha256) + "\"";
  out += ",\n\"chunks\":[";
  for (size_t i = 0; i < index.chunks.size(); i++) {
    const ChunkRef& c = index.chunks[i];
    // The separator goes before each chunk, so none is left dangling after the last one.
    out += i ? ",\n" : "\n";
    out += "{\"size\":" + std::to_string(c.size);
    out += ",\"crc32\":" + std::to_string(c.crc32);
    out += ",\"sha256\":\"" + toHex(c.sha256) + "\"";
    if (c.stored) out += ",\"stored\":" + std::to_string(c.stored);
    out += "}";
  }
  out += index.chunks.empty() ? "]\n}\n" : "\n]\n}\n";
  return out;
}

Result<ChunkIndex> parseChunkIndex(std::string_view text) {
  // Refused by length alone, before any of it is parsed.
  if (text.size() > kMaxIndexBytes) return Error("chunk index: too large");
  auto index = Reader(text).read();
  if (!index) return index;
  if (Error e = checkChunkIndex(*index)) return e;
  return index;
}

// The first two hex digits name a folder, which spreads the files over up to 256 of them: a digest
// starting with ab lies in index/ab/.
std::string chunkIndexPath(const Sha256Digest& indexDigest) {
  std::string hex = toHex(indexDigest);
  return "index/" + hex.substr(0, 2) + "/" + hex + ".json";
}

// The digest alone does not settle the path: the same digest with a nonzero stored length gets the
// ending ".z", so the two forms can lie side by side.
std::string chunkPath(const ChunkRef& chunk) {
  std::string hex = toHex(chunk.sha256);
  return "chunks/" + hex.substr(0, 2) + "/" + hex + (chunk.stored ? ".z" : "");
}

}  // namespace vorn::release
