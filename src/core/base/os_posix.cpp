// The core's operating-system calls on Linux and other POSIX systems.
#include "core/base/os.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vorn {

std::string osErrorText(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  // The std::string is built from s before buf goes out of scope, so it does not matter whether
  // the text sits in buf or in static storage.
  return s;
}

// An advisory lock on the folder's own descriptor: every path of the folder
// reaches the same inode, and closing the descriptor drops the lock.
std::intptr_t lockFolder(const std::string& dir) {
  // Close-on-exec matters to the lock as well: a started program that inherited the descriptor
  // would keep the folder locked after this process ended.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return kLockNone;  // e.g. a folder we may write but not list
  // LOCK_NB makes a held lock return at once instead of waiting. The lock belongs to this one open
  // of the folder, so a second lockFolder in the same process also gets kLockBusy.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    return err == EWOULDBLOCK ? kLockBusy : kLockNone;  // else no locks on this file system
  }
  return fd;
}

// Closing is the whole unlock. Pass only a handle >= 0 from lockFolder, and only once: the system
// may give the same number to the next file opened.
void unlockFolder(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

// Proxies here come from the environment only (the HTTP client reads it).
std::optional<SystemProxySettings> systemProxySettings() { return std::nullopt; }

// mode counts only when flags create the file, and the process's umask is taken off it.
int openFile(const std::string& path, int flags, int mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}
// As with read(2), fewer than n bytes may arrive, 0 means end of file, and an interrupted call
// comes back as -1 with EINTR; nothing is retried here.
ssize_type readFd(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_type writeFd(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
ssize_type readAt(int fd, void* buf, size_t n, int64_t offset) {
  return ::pread(fd, buf, n, static_cast<off_t>(offset));
}
ssize_type writeAt(int fd, const void* buf, size_t n, int64_t offset) {
  return ::pwrite(fd, buf, n, static_cast<off_t>(offset));
}
int closeFd(int fd) { return ::close(fd); }

// Follows symbolic links, so a link to a folder counts as a folder. On failure status is left as
// it was.
int statPath(const std::string& path, FileStatus& status) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  status.isDir = S_ISDIR(st.st_mode);
  status.size = static_cast<uint64_t>(st.st_size);
  return 0;
}
std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Both numbers are needed, because an inode number is unique only within its device.
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}
int makeWritable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Folders, devices and files the owner can already write count as done, with no chmod.
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return 0;
  // The mask drops the file type bits from st_mode and keeps the rest, so 0444 becomes 0644.
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}
// The rename is atomic: at any moment the name to leads to the old file or the new one. It fails
// with EXDEV across file systems.
int renameReplace(const char* from, const char* to) { return ::rename(from, to); }
int removeFile(const std::string& path) { return ::unlink(path.c_str()); }
// Makes one level only; an existing folder is a failure with EEXIST.
int makeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755); }
// Unlike the mode given to openFile, fchmod ignores the umask, so the file gets exactly these
// bits.
int markExecutable(int fd) { return ::fchmod(fd, 0755); }
int markNotExecutable(int fd) { return ::fchmod(fd, 0644); }
int syncFileData(int fd) {
  int r;
  do r = ::fdatasync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}
void startWriteback(int fd, uint64_t offset, uint64_t length) {
#ifdef __linux__
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}
int syncFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  // Saved before close, which may overwrite errno; the test below and the caller both need the
  // value from fsync.
  const int err = errno;
  ::close(fd);
  // Some file systems (and read-only mounts) have nothing to sync for a folder.
  if (r != 0 && (err == EINVAL || err == ENOTSUP || err == EROFS)) return 0;
  errno = err;
  return r;
}

int openFileSystem(const std::string& path) {
#ifdef __linux__
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}
int syncFileSystem(int fd) {
#ifdef __linux__
  int r;
  do r = ::syncfs(fd);
  while (r != 0 && errno == EINTR);
  return r;
#else
  (void)fd;
  errno = ENOSYS;
  return -1;
#endif
}

std::optional<uint64_t> freeDiskSpace(const std::string& path) {
  struct statvfs st;
  int r;
  do r = ::statvfs(path.c_str(), &st);
  while (r != 0 && errno == EINTR);
  if (r != 0) return std::nullopt;
  // f_bavail counts in units of f_frsize; f_bsize stands in where a file system leaves that zero.
  // With 4096-byte units, 1000 blocks give 4096000 bytes.
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  const uint64_t blocks = st.f_bavail;
  // A figure past 2^64 bytes is as good as unlimited.
  if (unit != 0 && blocks > UINT64_MAX / unit) return UINT64_MAX;
  return blocks * unit;
}

bool isPathSeparator(char c) { return c == '/'; }
size_t lastPathSeparator(std::string_view path, size_t end) { return path.find_last_of('/', end); }
bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }
size_t pathRootLength(std::string_view path) { return isAbsolutePath(path) ? 1 : 0; }
std::string appendPath(const std::string& a, const std::string& b) {
  // An empty a gives b alone, so a relative path does not turn into one at the root; "/" and "x"
  // give "/x". A separator that begins b is not removed.
  if (a.empty() || a.back() == '/') return a + b;
  return a + "/" + b;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing gives an empty string, not nullopt.
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the length it returned has to bound the string.
  return std::string(buf, static_cast<size_t>(n));
}

unsigned long currentProcessId() { return static_cast<unsigned long>(::getpid()); }

unsigned availableProcessors() {
  unsigned n = 0;
  cpu_set_t set;
  // Counts the processors this process may run on, so one pinned to 2 of 16 gets 2. If the call
  // fails, the library's figure is used, and that may itself be 0 when unknown.
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace vorn
