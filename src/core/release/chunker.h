// Content-defined chunking of big files. A file is cut where a rolling gear
// hash of its last bytes meets a mask, so an insertion or a deletion moves
// only the cuts next to it and the rest of the file keeps its chunks. The
// release tool and the launcher must cut alike: the gear table, the masks and
// the bounds below are part of the store's format and never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn::release {

inline constexpr size_t kChunkMin = size_t{64} << 10;
inline constexpr size_t kChunkAverage = size_t{256} << 10;
inline constexpr size_t kChunkMax = size_t{1} << 20;
// Files from this size on are cut into chunks; smaller ones travel whole.
inline constexpr uint64_t kChunkedFileMin = uint64_t{8} << 20;

// The length of the chunk that starts at data[0]. `data` holds the bytes
// from the chunk's start on; `atEnd` says that no byte follows them. The
// answer is 0 only when more bytes are needed to decide (data shorter than
// kChunkMax and not at the end); otherwise it is between 1 and kChunkMax.
size_t nextChunkLength(std::span<const uint8_t> data, bool atEnd);

}  // namespace vorn::release
