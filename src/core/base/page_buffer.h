// A buffer that starts on a page boundary.
#pragma once

#include <cstddef>
#include <new>

namespace vorn {

// The kernel copies whole pages between a file's cache and this buffer. A
// buffer a few bytes past a page boundary (where a large heap block starts)
// makes the copy's stores alias its loads, and the copy runs at about half
// speed; one on a boundary does not. Left uninitialised: the kernel or the
// writer fills it.
class PageBuffer {
 public:
  static constexpr std::align_val_t kAlign{4096};
  explicit PageBuffer(size_t size)
      : data_(static_cast<unsigned char*>(::operator new(size, kAlign))), size_(size) {}
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { ::operator delete(data_, kAlign); }
  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  unsigned char* data_;
  size_t size_;
};

}  // namespace vorn
