// The info document served at "/info": read from a file and read again
// whenever the file changes, so news and the player count update live.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vorn::server {

class InfoFile {
 public:
  using Log = std::function<void(const std::string&)>;
  InfoFile(std::string path, Log log);

  // The current document, or null when the file cannot be read.
  std::shared_ptr<const std::string> get();

 private:
  std::string path_;
  Log log_;
  std::mutex mu_;  // guards the cached copy and its identity, never held while reading
  std::shared_ptr<const std::string> doc_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t size_ = -1, mtimeNs_ = 0, ctimeNs_ = 0;
};

}  // namespace vorn::server
