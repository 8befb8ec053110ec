// A fixed-size ring of bytes: what a transfer holds of a body for a reader
// that is busy elsewhere. Not thread-safe; its owner guards it.
#pragma once

#include <cstddef>
#include <vector>

namespace vorn {

class ByteRing {
 public:
  // The memory is taken on the first push, so an unread answer costs none.
  explicit ByteRing(size_t capacity) : capacity_(capacity) {}

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  size_t room() const { return capacity_ - size_; }

  // Appends all n bytes when they fit; false, and nothing appended, when not.
  bool push(const char* data, size_t n);
  // Moves up to n of the oldest bytes to out; how many it moved.
  size_t pop(char* out, size_t n);

 private:
  // Calls copy(ring offset, flat offset, length) for the one or two pieces
  // that n bytes from ring position at make once the end wraps to the start.
  template <class Copy>
  void pieces(size_t at, size_t n, Copy copy) const {
    size_t first = n < capacity_ - at ? n : capacity_ - at;
    copy(at, size_t{0}, first);
    if (first < n) copy(size_t{0}, first, n - first);
  }

  size_t capacity_;
  std::vector<char> bytes_;
  size_t head_ = 0, size_ = 0;
};

}  // namespace vorn
