// Starting the game on Linux (posix_spawn, or Wine for a Windows program) and
// waiting for its end.
#include "platform/linux/process_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace vorn {

namespace {

class LinuxGameProcess : public GameProcess {
 public:
  explicit LinuxGameProcess(pid_t pid) : pid_(pid) {}
  ~LinuxGameProcess() override {
    // A process nobody waited for would stay a zombie: reap it in passing.
    std::lock_guard l(m_);
    if (!reaped_) ::waitpid(pid_, nullptr, WNOHANG);
  }
  uint32_t pid() const override { return static_cast<uint32_t>(pid_); }
  void wait() override {
    int status = 0;
    // Errors of the wait are ignored: either way the process is gone for us.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard l(m_);
    reaped_ = true;
  }

 private:
  pid_t pid_;
  std::mutex m_;
  bool reaped_ = false;
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// Returns 0 and the pid, or the error number of the failed start.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
          pid_t& pid) {
  FileActions fa;
  if (int rc = posix_spawn_file_actions_addchdir_np(&fa.fa, dir.c_str())) return rc;
  // Only the standard streams go to the game: the launcher's sockets and its
  // single-instance lock must not live on in it.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3)) return rc;

  SpawnAttr attr;
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &deflt);
  posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return posix_spawn(&pid, program.c_str(), &fa.fa, &attr.a, argv.data(), environ);
}

// A Windows program starts with the DOS header's "MZ".
bool looksLikeWindowsProgram(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[2] = {};
  ssize_t n = ::read(fd, magic, 2);
  ::close(fd);
  struct stat st;
  return n == 2 && magic[0] == 'M' && magic[1] == 'Z' && ::stat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

Error startError(const ProcessRequest& request, int err) {
  // posix_spawn reports a failed change of directory with the same numbers as
  // a failed exec: name the directory when it is the one that is missing.
  struct stat st;
  if (::stat(request.workDir.c_str(), &st) != 0) return pathError("chdir", request.workDir, errno);
  if (!S_ISDIR(st.st_mode)) return pathError("chdir", request.workDir, ENOTDIR);
  return pathError("fork/exec", request.application, err);
}

}  // namespace

std::string findOnPath(const std::string& name, const std::string& pathList) {
  size_t pos = 0;
  while (pos <= pathList.size()) {
    size_t colon = pathList.find(':', pos);
    if (colon == std::string::npos) colon = pathList.size();
    std::string dir = pathList.substr(pos, colon - pos);
    pos = colon + 1;
    // An empty entry would mean the working directory: never look there.
    if (dir.empty() || dir[0] != '/') continue;
    std::string cand = dir + "/" + name;
    struct stat st;
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return cand;
  }
  return {};
}

LinuxProcessStarter::LinuxProcessStarter() = default;
LinuxProcessStarter::LinuxProcessStarter(std::string runnerSearchPath)
    : searchPath_(std::move(runnerSearchPath)), searchPathSet_(true) {}

Result<std::shared_ptr<GameProcess>> LinuxProcessStarter::start(const ProcessRequest& request) {
  pid_t pid = 0;
  int err = spawn(request.application, request.args, request.workDir, pid);
  if (err == 0) return std::shared_ptr<GameProcess>(std::make_shared<LinuxGameProcess>(pid));

  // The kernel does not run Windows programs; Wine does. A program file
  // without the execute bit (as unpacked from an update package) is refused
  // before its format is looked at, so that refusal counts as well.
  if ((err == ENOEXEC || err == EACCES) && looksLikeWindowsProgram(request.application)) {
    std::string pathList;
    if (searchPathSet_) {
      pathList = searchPath_;
    } else if (const char* p = std::getenv("PATH")) {
      pathList = p;
    }
    std::string wine = findOnPath("wine", pathList);
    if (wine.empty()) {
      return Error(startError(request, err).text() + " (no wine found on PATH to run it)");
    }
    std::vector<std::string> args{wine};
    args.insert(args.end(), request.args.begin(), request.args.end());
    int werr = spawn(wine, args, request.workDir, pid);
    if (werr == 0) return std::shared_ptr<GameProcess>(std::make_shared<LinuxGameProcess>(pid));
    return pathError("fork/exec", wine, werr);
  }
  return startError(request, err);
}

}  // namespace vorn
