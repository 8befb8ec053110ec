// Feeds arbitrary bytes, cut into lines, to the reader of response header
// blocks, and the same bytes to the ring buffer as a stream of writes and reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/net/byte_ring.h"
#include "core/net/header_block.h"

namespace {

bool spaceAtEnds(const std::string& s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  return !s.empty() && (space(s.front()) || space(s.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  vorn::HeaderBlock block;
  for (size_t from = 0; from < in.size();) {
    size_t nl = in.find('\n', from);
    size_t to = nl == std::string_view::npos ? in.size() : nl + 1;
    auto kind = block.take(in.substr(from, to - from));
    from = to;
    if (kind == vorn::HeaderBlock::Line::status && block.fields().size() != 0) std::abort();
    // The line end never stays on the status line.
    const std::string& status = block.statusLine();
    if (!status.empty() && (status.back() == '\r' || status.back() == '\n')) std::abort();
    for (const auto& [name, value] : block.fields())
      if (spaceAtEnds(name) || spaceAtEnds(value)) std::abort();
  }

  // Each byte says what to do next: push or pop that many bytes.
  vorn::ByteRing ring(61);
  std::string queue;
  char out[64];
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char op = static_cast<unsigned char>(in[i]);
    size_t n = op % 64;
    if (op & 0x80) {
      std::string_view chunk = in.substr(i, n);
      bool fits = chunk.size() <= ring.room();
      if (ring.push(chunk.data(), chunk.size()) != fits) std::abort();
      if (fits) queue.append(chunk);
    } else {
      size_t got = ring.pop(out, n);
      if (got != std::min(n, queue.size()) || queue.compare(0, got, out, got) != 0) std::abort();
      queue.erase(0, got);
    }
    if (ring.size() != queue.size()) std::abort();
  }
  return 0;
}
