// The folder lock on each operating system: a semaphore named after the
// folder on Windows, an advisory file lock elsewhere.
#include "core/base/folder_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vorn {

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

#ifdef _WIN32

// Windows has no lock on a folder itself that leaves the folder usable, so
// the lock is a named semaphore of one slot whose name comes from the
// folder's full path (case folded, as the file system compares names). Unlike
// a mutex it belongs to no thread, so a second take from the same thread is
// refused too. A holder that dies closes its handle, and the semaphore goes
// with the last handle.
Result<FolderLock> FolderLock::acquire(const std::string& dir) {
  const std::string path = dir.empty() ? "." : dir;
  int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  wchar_t full[32768];
  DWORD len = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
  if (len == 0 || len >= 32768) return FolderLock();
  std::wstring key(full, len);
  while (key.size() > 3 && (key.back() == L'\\' || key.back() == L'/')) key.pop_back();
  CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  uint64_t h = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : key) {
    h ^= static_cast<uint16_t>(c);
    h *= 1099511628211ull;
  }
  wchar_t name[64];
  wsprintfW(name, L"Local\\vorn-update-%08lx%08lx", static_cast<unsigned long>(h >> 32),
            static_cast<unsigned long>(h & 0xffffffffu));
  HANDLE m = CreateSemaphoreW(nullptr, 1, 1, name);
  if (!m) return FolderLock();
  DWORD w = WaitForSingleObject(m, 0);
  if (w == WAIT_OBJECT_0) return FolderLock(reinterpret_cast<intptr_t>(m));
  CloseHandle(m);
  if (w == WAIT_TIMEOUT) return Error("another update is running in " + path);
  return FolderLock();
}

void FolderLock::release() {
  if (handle_ != -1) {
    HANDLE m = reinterpret_cast<HANDLE>(handle_);
    ReleaseSemaphore(m, 1, nullptr);
    CloseHandle(m);
  }
  handle_ = -1;
}

#else

Result<FolderLock> FolderLock::acquire(const std::string& dir) {
  const std::string path = dir.empty() ? "." : dir;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FolderLock();  // e.g. a folder we may write but not list
  FolderLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Error("another update is running in " + path);
    return FolderLock();  // no locks on this file system
  }
  return lock;
}

void FolderLock::release() {
  // Closing the descriptor drops the lock; a holder that dies loses it the same way.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

#endif

}  // namespace vorn
