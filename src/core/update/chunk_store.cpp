// The chunk stores of a signed release and the game folder's chunk cache.
#include "core/update/chunk_store.h"

#include <fcntl.h>
#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <memory>

#include "core/base/directories.h"
#include "core/base/log.h"
#include "core/base/os.h"
#include "core/base/unique_fd.h"
#include "core/base/write_all.h"
#include "core/net/http_client.h"
#include "core/update/crc32.h"
#include "core/update/inflate.h"
#include "core/update/install.h"

namespace vorn {

namespace {

// Starting capacity for a body whose length the server does not state; the string grows from there
// as bytes arrive.
constexpr size_t kReadPiece = 64 << 10;

// The body at url into out: exactly `exact` bytes when given, else at most
// limit. Nothing past the bound is read.
Error fetchBody(const ContextPtr& ctx, HttpClient& client, const std::string& url,
                std::optional<size_t> exact, size_t limit, std::string& out,
                const ByteCounter& counted) {
  out.clear();
  auto resp = client.get(ctx, url);
  if (!resp) return resp.error();
  HttpResponse& r = **resp;
  if (r.status() < 200 || r.status() > 299)
    return Error("store: " + url + ": HTTP " + std::to_string(r.status()));
  // From here on limit is the one bound for both modes; exact only adds that a shorter body fails
  // too.
  if (exact) limit = *exact;
  const int64_t stated = r.contentLength();
  if (stated >= 0 && (exact ? stated != static_cast<int64_t>(*exact)
                            : stated > static_cast<int64_t>(limit)))
    return Error("store: " + url + ": " + std::to_string(stated) + " bytes stated, " +
                 (exact ? "" : "at most ") + std::to_string(limit) + " expected");
  // The stated length has passed the check above, so a server cannot make this reserve more than
  // limit.
  out.reserve(stated >= 0 ? static_cast<size_t>(stated) : std::min(limit, kReadPiece));
  char buf[16384];
  for (;;) {
    // One byte past the bound shows a body that is too long.
    const size_t room = limit - out.size() + 1;
    // out never grows past limit, so room is at least 1. With a limit of 100 and 100 bytes held,
    // one more byte is asked for: getting none is the proper end, getting one is an error.
    auto n = r.read(buf, std::min(sizeof buf, room));
    if (!n) return n.error();
    if (*n == 0) break;
    if (*n > limit - out.size())
      return Error("store: " + url + ": more than " + std::to_string(limit) + " bytes");
    out.append(buf, *n);
    if (counted) counted(*n);
  }
  // Catches a body that ended early when the server stated no length.
  if (exact && out.size() != *exact)
    return Error("store: " + url + ": " + std::to_string(out.size()) + " bytes, " +
                 std::to_string(*exact) + " expected");
  return {};
}

// Raw Deflate bytes that must unpack to exactly size bytes, all of them used.
Error inflateExactly(Inflater& inflater, const std::string& in, size_t size,
                     std::vector<uint8_t>& out) {
  // The inflater is reused from chunk to chunk, so what the previous stream left in it must go
  // first.
  inflater.reset();
  out.resize(size);
  size_t inPos = 0, outPos = 0;
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  for (;;) {
    unsigned char spare;
    // Once out is full the stream may still hold its end marker, so decoding goes on with one
    // spare byte as output. For size 4, the call after the fourth byte must finish without
    // producing anything; a fifth byte landing in spare is an error.
    const bool full = outPos == size;
    auto step = inflater.inflate(src + inPos, in.size() - inPos, full ? &spare : out.data() + outPos,
                                 full ? 1 : size - outPos);
    if (!step) return step.error();
    if (full && step->produced > 0) return Error("unpacks to more than " + std::to_string(size));
    inPos += step->consumed;
    outPos += step->produced;
    if (step->finished) break;
    // Neither input used nor output made means the data ran out before the end marker; without
    // this check the loop would spin for ever.
    if (step->consumed == 0 && step->produced == 0) return Error("Deflate data cut short");
  }
  if (inPos != in.size()) return Error("bytes after the Deflate data");
  if (outPos != size) return Error("unpacks to " + std::to_string(outPos) + " bytes");
  return {};
}

// Two lower-case hex digits per digest byte. A name with upper-case digits is not taken for a
// chunk, so clearing the cache leaves it alone.
bool isChunkName(std::string_view name) {
  if (name.size() != 2 * release::kSha256Size) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// dropped_ takes its size from the member urls_, not from the parameter, which has been moved from
// by then. This relies on urls_ being declared before dropped_.
ChunkStores::ChunkStores(std::vector<std::string> urls)
    : urls_(std::move(urls)), dropped_(urls_.size(), false) {}

// The answer can be out of date at once, since another worker may drop the store right after the
// lock is released. That does no harm: dropping it a second time changes nothing.
std::optional<size_t> ChunkStores::current() const {
  std::lock_guard lk(m_);
  for (size_t i = 0; i < urls_.size(); i++)
    if (!dropped_[i]) return i;
  return std::nullopt;
}

std::string ChunkStores::url(size_t store) const {
  std::lock_guard lk(m_);
  return urls_.at(store);
}

void ChunkStores::drop(size_t store, const Error& why) {
  {
    // The lock must end with this block: url() below takes the same mutex, which is not recursive,
    // so logging under the lock would deadlock.
    std::lock_guard lk(m_);
    if (store >= dropped_.size() || dropped_[store]) return;
    dropped_[store] = true;
  }
  logLine("chunk store " + url(store) + " not used any more: " + why.text());
}

// Each turn that fails drops the store it used, so the loop ends after at most one turn per store.
// ctx must not be null here.
Result<release::ChunkIndex> fetchChunkIndex(const ContextPtr& ctx, HttpClient& client,
                                            ChunkStores& stores,
                                            const release::Sha256Digest& digest) {
  const std::string path = release::chunkIndexPath(digest);
  std::string body;
  for (;;) {
    auto store = stores.current();
    if (!store) return Error("chunk index " + release::toHex(digest) + ": no store has it");
    const std::string url = stores.url(*store) + path;
    Error err = fetchBody(ctx, client, url, std::nullopt, release::kMaxIndexBytes, body, {});
    // Checked before the error is looked at, so that a fetch broken off by cancelling does not
    // cost a good store its place.
    if (ctx->cancelled()) return ctx->err();
    if (!err) {
      auto got = release::sha256(body);
      // Failing to compute a digest says nothing about the store, so it is returned without
      // dropping one.
      if (!got) return got.error();
      if (*got != digest) {
        err = Error("store: " + url + ": SHA-256 " + release::toHex(*got) + " is not the index's");
      } else {
        auto index = release::parseChunkIndex(body);
        // Bytes the release signed but cannot read: no other store has better.
        if (!index) return index.error();
        return index;
      }
    }
    stores.drop(*store, err);
  }
}

Error fetchChunk(const ContextPtr& ctx, HttpClient& client, const std::string& storeUrl,
                 const release::ChunkRef& chunk, Inflater& inflater, std::vector<uint8_t>& out,
                 const ByteCounter& counted) {
  const std::string url = storeUrl + release::chunkPath(chunk);
  std::string body;
  // stored is the compressed size, or 0 when the store keeps the chunk as it is. With size 1000
  // and stored 400, exactly 400 bytes are fetched and must inflate to 1000; with stored 0, all
  // 1000 are fetched and copied. counted sees the fetched bytes, before any check of the content.
  const size_t stored = chunk.stored ? chunk.stored : chunk.size;
  if (Error e = fetchBody(ctx, client, url, stored, stored, body, counted)) return e;
  if (chunk.stored) {
    if (Error e = inflateExactly(inflater, body, chunk.size, out))
      return Error::wrap("store: " + url + ": ", e);
  } else {
    out.assign(body.begin(), body.end());
  }
  if (!chunkMatches(chunk, out.data(), out.size()))
    return Error("store: " + url + ": content does not match its digest");
  return {};
}

bool chunkMatches(const release::ChunkRef& chunk, const uint8_t* data, size_t size) {
  // The cheap tests come first, so SHA-256 is computed only for data that already has the right
  // size and CRC-32. A digest that cannot be computed counts as no match.
  if (size != chunk.size || crc32Update(0, data, size) != chunk.crc32) return false;
  auto got = release::sha256(std::string_view(reinterpret_cast<const char*>(data), size));
  return got && *got == chunk.sha256;
}

std::string cachedChunkPath(const std::string& gameDir, const release::Sha256Digest& sha256) {
  return appendPath(appendPath(gameDir, kChunkCacheFolder), release::toHex(sha256));
}

// After a false result out may hold partial or wrong bytes and must not be used.
bool readCachedChunk(const std::string& gameDir, const release::ChunkRef& chunk,
                     std::vector<uint8_t>& out) {
  const std::string path = cachedChunkPath(gameDir, chunk.sha256);
  FileStatus st;
  if (statPath(path, st) != 0 || st.isDir) return false;
  bool good = false;
  // A file of another size cannot match, so it is removed below without being read.
  if (st.size == chunk.size) {
    UniqueFd fd(openFile(path, O_RDONLY));
    out.resize(chunk.size);
    size_t got = 0;
    while (fd.get() >= 0 && got < out.size()) {
      auto n = readFd(fd.get(), out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    good = got == out.size() && chunkMatches(chunk, out.data(), out.size());
  }
  if (!good) removeFile(path);
  return good;
}

// The data is stored as given, under the name of the chunk's digest; checking it beforehand is the
// caller's part.
Error writeCachedChunk(const std::string& gameDir, const release::ChunkRef& chunk,
                       const uint8_t* data, size_t size) {
  const std::string dir = appendPath(gameDir, kChunkCacheFolder);
  if (Error e = mkdirAll(dir)) return e;
  int err = 0;
  // The temporary file lies in the cache folder itself, so the rename stays within one file
  // system.
  auto temp = createInstallTemp(dir, err);
  if (!temp) return temp.error();
  UniqueFd fd(temp->first);
  Error e = writeAll(fd.get(), data, size, temp->second);
  // No sync: a chunk is checked again before it is used, so one lost to a
  // power cut is only fetched again.
  if (fd.close() != 0 && !e) e = pathError("close", temp->second, errno);
  const std::string path = cachedChunkPath(gameDir, chunk.sha256);
  // Runs after the close, and only if nothing has failed so far; e keeps the first error.
  if (!e && renameReplace(temp->second.c_str(), path.c_str()) != 0)
    e = pathError("rename", path, errno);
  // After any failure the temporary file still has its own name and is removed under it.
  if (e) removeFile(temp->second);
  return e;
}

void removeCachedChunks(const std::string& gameDir,
                        const std::vector<release::Sha256Digest>& chunks) {
  for (const auto& c : chunks) removeFile(cachedChunkPath(gameDir, c));
}

void removeChunkCache(const std::string& gameDir) {
  const std::string dir = appendPath(gameDir, kChunkCacheFolder);
  // Temporary names are included because a run cut off inside writeCachedChunk leaves such a file
  // behind.
  removeOwnFiles(dir,
                 [](std::string_view name) { return isChunkName(name) || isInstallTempName(name); });
  // The folder goes only when nothing else is left in it.
#ifdef _WIN32
  std::error_code ec;
  // Removes a folder only when it is empty; the error code form keeps a refusal from throwing, and
  // the result is ignored.
  std::filesystem::remove(std::filesystem::u8path(dir), ec);
#else
  ::rmdir(dir.c_str());
#endif
}

}  // namespace vorn
