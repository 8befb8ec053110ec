// What the core asks of the operating system: files by path and descriptor,
// path syntax, the environment and the own process. Paths are UTF-8 on every
// platform; the Windows side converts to UTF-16 at the system call, so names
// in any script work, and opens every file in binary mode.
//
// The calls keep the POSIX contract (a descriptor or 0 on success, -1 with
// errno set on failure) so that callers report errors one way everywhere.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

#ifdef _WIN32
using ssize_type = long long;
inline constexpr char kPathSeparator = '\\';
#else
using ssize_type = long;
inline constexpr char kPathSeparator = '/';
#endif

// open(2) with close-on-exec (not inherited by started games) and, on
// Windows, binary mode. flags are the <fcntl.h> O_ flags.
int openFile(const std::string& path, int flags, int mode = 0666);
ssize_type readFd(int fd, void* buf, size_t n);
ssize_type writeFd(int fd, const void* buf, size_t n);
// Reads or writes at a 64-bit offset without moving a shared file position
// on POSIX; on Windows the descriptor's position moves (callers own the fd).
ssize_type readAt(int fd, void* buf, size_t n, int64_t offset);
ssize_type writeAt(int fd, const void* buf, size_t n, int64_t offset);
int closeFd(int fd);

struct FileStatus {
  bool isDir = false;
  uint64_t size = 0;
};
int statPath(const std::string& path, FileStatus& status);
// Where a file or folder lives on disk, the same for every spelling of its path.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> fileIdentity(const std::string& path);
// Lets a read-only regular file be written over: the owner's write bit on
// POSIX, the read-only attribute on Windows. Other files are left alone.
int makeWritable(const std::string& path);
// Moves from over to, replacing an existing file at to.
int renameReplace(const char* from, const char* to);
int removeFile(const std::string& path);
int makeDir(const std::string& path);
// Gives a freshly written program its execute bits; nothing to do on Windows.
int markExecutable(int fd);
// Takes them back (the file keeps 0644, like any new file).
int markNotExecutable(int fd);
// Puts a written file's content on the disk before it replaces anything, so
// that a power cut cannot leave an empty file under the old name:
// fdatasync on POSIX, FlushFileBuffers on Windows.
int syncFileData(int fd);
// Asks the system to start writing a range of a file to the disk now,
// without waiting (sync_file_range on Linux); a later syncFileData then waits
// for less. Only a hint: nothing happens where the system has no such call.
void startWriteback(int fd, uint64_t offset, uint64_t length);
// Puts a folder's names on the disk (files moved into it, folders made in
// it). A file system that cannot sync folders counts as done. Nothing to do
// on Windows, whose file systems journal names themselves.
int syncFolder(const std::string& path);
// Everything written to one file system put on the disk in a single call
// (syncfs on Linux), far cheaper than syncing many files one by one.
// openFileSystem gives a descriptor on the file system that holds path
// (close it with closeFd); open it before the writes it is to cover, so that
// a failed background write among them is reported by syncFileSystem.
// -1 with errno ENOSYS where the system has no such call (Windows).
int openFileSystem(const std::string& path);
int syncFileSystem(int fd);
// Bytes this user may still write on the volume that holds path (statvfs's
// f_bavail on POSIX, GetDiskFreeSpaceExW on Windows, both honouring quotas
// and reserved blocks); nullopt with errno set when the system cannot say.
std::optional<uint64_t> freeDiskSpace(const std::string& path);

// Path syntax: Windows takes "\" and "/" alike.
bool isPathSeparator(char c);
// The last separator at or before end, or npos.
size_t lastPathSeparator(std::string_view path, size_t end = std::string_view::npos);
// "/x" on POSIX; "C:\x", "C:/x" or "\\server\share" on Windows.
bool isAbsolutePath(std::string_view path);
// The length of the root that begins an absolute path: 1 for "/" on POSIX;
// 3 for "C:\", or the "\\server\share" part of a UNC path on Windows; 0 otherwise.
size_t pathRootLength(std::string_view path);
// a + separator + b, without doubling a separator a already ends with.
std::string appendPath(const std::string& a, const std::string& b);

// The text of an error number these calls set (or the C library's): the C
// library's text; on Windows a file held by another program (a running game)
// says so in the player's language, and a Windows error without an errno of
// its own is named by its number.
std::string osErrorText(int err);

// An exclusive lock on a folder, keyed by the folder's identity on disk so
// that every spelling of its path (another case, a short name, a linked
// drive) meets the same lock. Returns a handle (>= 0), kLockBusy when another
// holder has it, or kLockNone when this folder or file system carries no lock.
// The holder's death releases it.
inline constexpr std::intptr_t kLockBusy = -2;
inline constexpr std::intptr_t kLockNone = -1;
std::intptr_t lockFolder(const std::string& dir);
void unlockFolder(std::intptr_t handle);

// The user's proxy settings as the system's browser uses them (Windows'
// Internet settings: "host:port" or "http=host:port;https=...", and the
// ";"-separated bypass list); nullopt where there are none or no such thing.
struct SystemProxySettings {
  std::string proxy;
  std::string bypass;
};
std::optional<SystemProxySettings> systemProxySettings();

// An environment variable's value as UTF-8; nullopt when unset.
std::optional<std::string> environmentValue(const char* name);
std::string currentDirectory();     // empty when unknown
std::string executablePath();       // empty when unknown
unsigned long currentProcessId();
unsigned availableProcessors();     // at least 1

}  // namespace vorn
