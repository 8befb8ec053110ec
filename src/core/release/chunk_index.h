// The chunk store of a signed release: big files cut into content-defined
// chunks (see chunker.h), each chunk kept once under its SHA-256, and one
// index per big file naming its chunks in order. The manifest names a big
// file's index by the index's SHA-256, so every byte fetched from a store,
// which may be any static web server, is checked against the signature.
//
// A store is a folder (or the URL of one):
//   index/ab/abcdef....json   an index, named by the SHA-256 of its bytes
//   chunks/12/1234....        a chunk stored as is, named by its SHA-256
//   chunks/12/1234....z       a chunk stored Deflate-compressed (raw
//                             RFC 1951), named by the SHA-256 of its
//                             uncompressed bytes
// Nothing in a store changes once written.
//
// An index is a deterministic JSON document:
//   {
//   "format":1,
//   "size":536870912,
//   "sha256":"<the whole file's SHA-256>",
//   "chunks":[
//   {"size":262144,"crc32":305419896,"sha256":"9f86..."},
//   {"size":300000,"crc32":12345,"sha256":"ab12...","stored":120000},
//   ...
//   ]
//   }
// "stored" is present only for a compressed chunk: the length of its
// Deflate bytes in the store. Chunk sizes add up to the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/release/sha256.h"

namespace vorn::release {

inline constexpr int kChunkIndexFormat = 1;
// A 64 GiB file of the smallest chunks still fits; anything past that is
// refused before it is read.
inline constexpr size_t kMaxIndexChunks = size_t{1} << 20;
inline constexpr size_t kMaxIndexBytes = size_t{160} << 20;

struct ChunkRef {
  uint32_t size = 0;    // uncompressed, 1 to kChunkMax
  uint32_t crc32 = 0;   // of the uncompressed bytes
  Sha256Digest sha256{};
  uint32_t stored = 0;  // length of the Deflate bytes in the store; 0 = kept as is
  bool operator==(const ChunkRef&) const = default;
};

struct ChunkIndex {
  uint64_t size = 0;
  Sha256Digest sha256{};  // of the whole file
  std::vector<ChunkRef> chunks;
  bool operator==(const ChunkIndex&) const = default;
};

// The rules both writer and reader hold: sizes within the chunker's bounds,
// adding up to the file's size, a stored length only below the chunk's size.
Error checkChunkIndex(const ChunkIndex& index);

Result<std::string> writeChunkIndex(const ChunkIndex& index);
// Reads an index; call it on bytes whose SHA-256 matched the manifest.
Result<ChunkIndex> parseChunkIndex(std::string_view text);

// Paths inside a store, "/" between elements.
std::string chunkIndexPath(const Sha256Digest& indexDigest);
std::string chunkPath(const ChunkRef& chunk);

}  // namespace vorn::release
