// The info document, read again when its file changes.
#include "vorn-server/info_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/base/json.h"

namespace vorn::server {
namespace {

constexpr int64_t kWarnSize = 1 << 20;  // launchers read at most this much
constexpr int64_t kMaxSize = 8 << 20;

int64_t ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

InfoFile::InfoFile(std::string path, Log log) : path_(std::move(path)), log_(std::move(log)) {}

std::shared_ptr<const std::string> InfoFile::get() {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (doc_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ &&
        ns(st.st_mtim) == mtimeNs_ && ns(st.st_ctim) == ctimeNs_)
      return doc_;
  }
  if (st.st_size > kMaxSize) {
    log_("info: " + path_ + " is larger than 8 MiB; not served");
    return nullptr;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = std::make_shared<const std::string>(ss.str());
  // Serve it anyway: the launcher ignores a bad document and keeps its own.
  if (!isValidJson(*doc)) log_("info: " + path_ + " is not valid JSON; launchers will ignore it");
  if (st.st_size > kWarnSize) log_("info: " + path_ + " exceeds 1 MiB; launchers will ignore it");
  std::lock_guard<std::mutex> lock(mu_);
  doc_ = doc;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  mtimeNs_ = ns(st.st_mtim);
  ctimeNs_ = ns(st.st_ctim);
  return doc;
}

}  // namespace vorn::server
