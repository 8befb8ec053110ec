// The core's operating-system calls on Windows: UTF-16 paths, binary mode,
// 64-bit sizes and offsets, rename over an existing file.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// after windows.h, which it needs
#include <winhttp.h>

#include <cerrno>
#include <cctype>
#include <climits>
#include <thread>

#include "core/base/messages.h"
#include "core/base/os.h"
#include "platform/windows/utf16.h"

namespace vorn {

namespace {

// A Win32 error that has no errno of its own travels as this base plus its
// code, so that its text can still name it.
constexpr int kWin32ErrnoBase = 1 << 20;

// The CRT's reading of a Win32 error, for calls made without the CRT; a
// file that another program holds without sharing (a running game) is "busy",
// which osErrorText explains to the player.
int errnoFromWin32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return ETXTBSY;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return code < 0x10000 ? kWin32ErrnoBase + static_cast<int>(code) : EIO;
  }
}

int failWith(DWORD code) {
  errno = errnoFromWin32(code);
  return -1;
}

// _read and _write take at most INT_MAX bytes per call; callers loop anyway.
unsigned chunk(size_t n) { return static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n); }

}  // namespace

std::string osErrorText(int err) {
  if (err == ETXTBSY) return msg::kFileInUse;
  if (err >= kWin32ErrnoBase) return "Windows error " + std::to_string(err - kWin32ErrnoBase);
  char buf[256];
  if (strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
}

// CreateFileW rather than the CRT's _wopen, which reads every sharing
// violation as "Permission denied". Sharing as the CRT's: others may read and
// write. The handle is not inherited by started games.
int openFile(const std::string& path, int flags, int mode) {
  const int accmode = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
  const DWORD access = accmode == _O_WRONLY ? GENERIC_WRITE
                       : accmode == _O_RDWR ? GENERIC_READ | GENERIC_WRITE
                                            : GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & _O_CREAT) && (flags & _O_EXCL))
    disposition = CREATE_NEW;
  else if ((flags & _O_CREAT) && (flags & _O_TRUNC))
    disposition = CREATE_ALWAYS;
  else if (flags & _O_CREAT)
    disposition = OPEN_ALWAYS;
  else if (flags & _O_TRUNC)
    disposition = TRUNCATE_EXISTING;
  const DWORD attrs =
      (flags & _O_CREAT) && !(mode & 0200) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileW(win::widePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failWith(GetLastError());
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   accmode | (flags & _O_APPEND) | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    const int err = errno;
    CloseHandle(h);
    errno = err;
  }
  return fd;
}

namespace {

// The folder's key: its volume and file index, the same for every spelling
// of its path; the full path folded to upper case where the file system
// gives no index.
std::wstring folderLockName(const std::string& dir) {
  const std::wstring w = win::widePath(dir);
  wchar_t name[80];
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (ok) {
      swprintf(name, 80, L"Local\\vorn-update-%08lx-%08lx%08lx",
               static_cast<unsigned long>(info.dwVolumeSerialNumber),
               static_cast<unsigned long>(info.nFileIndexHigh),
               static_cast<unsigned long>(info.nFileIndexLow));
      return name;
    }
  }
  std::wstring full(32768, L'\0');
  DWORD len = GetFullPathNameW(w.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (len == 0 || len >= full.size()) return {};
  full.resize(len);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : full) {
    hash ^= static_cast<uint16_t>(c);
    hash *= 1099511628211ull;
  }
  swprintf(name, 80, L"Local\\vorn-update-path-%08lx%08lx", static_cast<unsigned long>(hash >> 32),
           static_cast<unsigned long>(hash & 0xffffffffu));
  return name;
}

}  // namespace

// Windows has no lock on a folder itself that leaves the folder usable, so
// the lock is a named semaphore of one slot. Unlike a mutex it belongs to no
// thread, so a second take from the same thread is refused too. A holder that
// dies closes its handle, and the semaphore goes with the last handle.
std::intptr_t lockFolder(const std::string& dir) {
  const std::wstring name = folderLockName(dir);
  if (name.empty()) return kLockNone;
  HANDLE m = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
  if (!m) return kLockNone;
  const DWORD w = WaitForSingleObject(m, 0);
  if (w == WAIT_OBJECT_0) return reinterpret_cast<std::intptr_t>(m);
  CloseHandle(m);
  return w == WAIT_TIMEOUT ? kLockBusy : kLockNone;
}

void unlockFolder(std::intptr_t handle) {
  HANDLE m = reinterpret_cast<HANDLE>(handle);
  ReleaseSemaphore(m, 1, nullptr);
  CloseHandle(m);
}

ssize_type readFd(int fd, void* buf, size_t n) { return ::_read(fd, buf, chunk(n)); }
ssize_type writeFd(int fd, const void* buf, size_t n) { return ::_write(fd, buf, chunk(n)); }
// ReadFile with an offset: several threads may read one file at once (the
// installer's workers share the package's descriptor).
ssize_type readAt(int fd, void* buf, size_t n, int64_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!ReadFile(h, buf, want, &got, &at)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return 0;
    return failWith(err);
  }
  return static_cast<ssize_type>(got);
}
ssize_type writeAt(int fd, const void* buf, size_t n, int64_t offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return writeFd(fd, buf, n);
}
int closeFd(int fd) { return ::_close(fd); }

int statPath(const std::string& path, FileStatus& status) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win::widePath(path).c_str(), GetFileExInfoStandard, &data))
    return failWith(GetLastError());
  status.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return 0;
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  // No access asked for: only the identity; folders need backup semantics to open.
  HANDLE h = CreateFileW(win::widePath(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    failWith(GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) {
    failWith(err);
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

int makeWritable(const std::string& path) {
  const std::wstring w = win::widePath(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return failWith(GetLastError());
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) || !(attrs & FILE_ATTRIBUTE_READONLY)) return 0;
  if (!SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY))
    return failWith(GetLastError());
  return 0;
}

int renameReplace(const char* from, const char* to) {
  if (!MoveFileExW(win::widePath(from).c_str(), win::widePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return failWith(GetLastError());
  return 0;
}

int removeFile(const std::string& path) {
  if (!DeleteFileW(win::widePath(path).c_str())) return failWith(GetLastError());
  return 0;
}

int makeDir(const std::string& path) {
  if (!CreateDirectoryW(win::widePath(path).c_str(), nullptr)) return failWith(GetLastError());
  return 0;
}

int markExecutable(int /*fd*/) { return 0; }
int markNotExecutable(int /*fd*/) { return 0; }

// Windows has no call that only starts a write-back; FlushFileBuffers at the
// end does the work.
void startWriteback(int, uint64_t, uint64_t) {}

int syncFileData(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (!FlushFileBuffers(h)) return failWith(GetLastError());
  return 0;
}

int syncFolder(const std::string& /*path*/) { return 0; }

// Syncing a whole volume (FlushFileBuffers on the volume) takes
// administrator rights; files are synced one by one instead.
int openFileSystem(const std::string& /*path*/) {
  errno = ENOSYS;
  return -1;
}
int syncFileSystem(int /*fd*/) {
  errno = ENOSYS;
  return -1;
}

std::optional<uint64_t> freeDiskSpace(const std::string& path) {
  // Any folder on the volume will do; a share's name must end in a separator.
  std::wstring dir = win::widePath(path);
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) {
    failWith(GetLastError());
    return std::nullopt;
  }
  return static_cast<uint64_t>(available.QuadPart);
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }
size_t lastPathSeparator(std::string_view path, size_t end) {
  return path.find_last_of("/\\", end);
}
bool isAbsolutePath(std::string_view path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      isPathSeparator(path[2]))
    return true;
  return path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1]);
}
size_t pathRootLength(std::string_view path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      isPathSeparator(path[2]))
    return 3;
  if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
    // \\server\share: the root takes the server and the share names.
    size_t i = 2;
    for (int names = 0; names < 2 && i < path.size(); ++names) {
      while (i < path.size() && !isPathSeparator(path[i])) ++i;
      if (names == 0 && i < path.size()) ++i;
    }
    return i;
  }
  return 0;
}
std::string appendPath(const std::string& a, const std::string& b) {
  if (a.empty() || isPathSeparator(a.back())) return a + b;
  return a + "\\" + b;
}

std::optional<std::string> environmentValue(const char* name) {
  std::wstring wname = win::widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  if (got == 0 || got >= n) return std::string();
  value.resize(got);
  return win::narrow(value);
}

std::string currentDirectory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring dir(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0 || got >= n) return "";
  dir.resize(got);
  return win::narrow(dir);
}

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
}

std::optional<SystemProxySettings> systemProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  std::optional<SystemProxySettings> out;
  // A fixed proxy only; an automatic configuration script is not run.
  if (config.lpszProxy && *config.lpszProxy)
    out = SystemProxySettings{win::narrow(config.lpszProxy),
                              config.lpszProxyBypass ? win::narrow(config.lpszProxyBypass) : ""};
  for (LPWSTR s : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (s) GlobalFree(s);
  }
  return out;
}

unsigned long currentProcessId() { return GetCurrentProcessId(); }

unsigned availableProcessors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace vorn
