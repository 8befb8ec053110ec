// A chunk store for tests, built as the release tool builds one: a big
// file cut with the launcher's chunker, each chunk kept once under its
// SHA-256 (Deflate-compressed when that is smaller), and the file's index.
#pragma once

#include <map>
#include <span>
#include <string>

#include "core/release/chunk_index.h"
#include "core/release/chunker.h"
#include "core/release/sha256.h"
#include "core/update/crc32.h"
#include "support/zip_writer.h"

namespace vorn::test {

struct StoredFile {
  release::Sha256Digest index{};  // the index's SHA-256, as the manifest names it
  release::ChunkIndex chunks;
};

// Adds content's chunks and index to store (path in the store -> bytes).
inline StoredFile addToStore(const std::string& content, std::map<std::string, std::string>& store) {
  StoredFile out;
  out.chunks.size = content.size();
  out.chunks.sha256 = *release::sha256(content);
  const auto* data = reinterpret_cast<const uint8_t*>(content.data());
  for (size_t at = 0; at < content.size();) {
    const size_t len = release::nextChunkLength(std::span(data + at, content.size() - at), true);
    const std::string bytes = content.substr(at, len);
    release::ChunkRef c;
    c.size = static_cast<uint32_t>(len);
    c.crc32 = crc32Update(0, bytes.data(), bytes.size());
    c.sha256 = *release::sha256(bytes);
    const std::string packed = ZipWriter::deflate(bytes);
    if (!packed.empty() && packed.size() < bytes.size()) c.stored = static_cast<uint32_t>(packed.size());
    store[release::chunkPath(c)] = c.stored ? packed : bytes;
    out.chunks.chunks.push_back(c);
    at += len;
  }
  const std::string text = *release::writeChunkIndex(out.chunks);
  out.index = *release::sha256(text);
  store[release::chunkIndexPath(out.index)] = text;
  return out;
}

}  // namespace vorn::test
