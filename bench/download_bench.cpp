// Download benchmark driver.
//   download_bench serve <file> <port-file>   serves <file> at /zip (GET or POST)
//                                             and writes its port to <port-file>
//   download_bench fetch <base-url> <dir> <bytes>
//                                             downloads base/zip into <dir>/GameUpdate.zip
//                                             as the update run does, asking for one file
//                                             of <bytes> (the package's size, so that it
//                                             stays within what such a request may bring)
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/update/download.h"

namespace {

int serve(const char* path, const char* portFile) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(path);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  httplib::Server srv;
  auto handler = [fd, size](const httplib::Request&, httplib::Response& res) {
    auto buf = std::make_shared<std::vector<char>>(1 << 20);
    res.set_content_provider(size, "application/zip",
                             [fd, buf](size_t offset, size_t length, httplib::DataSink& sink) {
                               size_t n = std::min(length, buf->size());
                               ssize_t r = ::pread(fd, buf->data(), n, static_cast<off_t>(offset));
                               if (r <= 0) return false;
                               return sink.write(buf->data(), static_cast<size_t>(r));
                             });
  };
  srv.Get("/zip", handler);
  srv.Post("/zip", handler);
  int port = srv.bind_to_any_port("127.0.0.1");
  std::ofstream(portFile) << port << "\n";
  srv.listen_after_bind();
  return 0;
}

int fetch(const char* base, const char* dir, const char* bytes) {
  vorn::HttpClient client;
  std::vector<vorn::FileMetadata> files{{"data/big.bin", std::atoll(bytes), 0, ""}};
  std::string pkg = std::string(dir) + "/GameUpdate.zip";
  vorn::Error err = vorn::download(vorn::Context::background(), client, base, files, pkg, "[1/1]",
                                   [](const vorn::Status&) {});
  if (err) {
    std::fprintf(stderr, "download: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "serve") return serve(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "fetch") return fetch(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: %s serve <file> <port-file> | fetch <base-url> <dir> <bytes>\n",
               argv[0]);
  return 2;
}
