// The byte ring's index arithmetic, in one place.
#include "core/net/byte_ring.h"

#include <algorithm>
#include <cstring>

namespace vorn {

bool ByteRing::push(const char* data, size_t n) {
  if (n > room()) return false;
  // With a capacity of zero only an empty push gets this far, so the modulo below never divides by
  // zero.
  if (n == 0) return true;
  if (bytes_.empty()) bytes_.resize(capacity_);
  // Capacity 10, head 7 and size 2 write 4 bytes at 9: one there, three from 0.
  pieces((head_ + size_) % capacity_, n, [&](size_t ring, size_t flat, size_t len) {
    std::memcpy(bytes_.data() + ring, data + flat, len);
  });
  size_ += n;
  return true;
}

size_t ByteRing::pop(char* out, size_t n) {
  n = std::min(n, size_);
  if (n == 0) return 0;
  pieces(head_, n, [&](size_t ring, size_t flat, size_t len) {
    std::memcpy(out + flat, bytes_.data() + ring, len);
  });
  head_ = (head_ + n) % capacity_;
  size_ -= n;
  return n;
}

}  // namespace vorn
