// Installs arbitrary bytes as an update package into a scratch directory.
// Beyond memory errors it checks that nothing is written outside the game
// directory and that no temporary file is left behind. The scratch directory
// lives on a memory file system when there is one (thousands of inputs per
// second instead of tens) and is removed when the fuzzer ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/update/install.h"

namespace fs = std::filesystem;

namespace {

// Kept for the whole process (never destroyed), so the clean-up at exit can
// still use it.
const std::string& root() {
  static const std::string* dir = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto* path = new std::string(base + "/vorn-zip-fuzz-XXXXXX");
    if (!mkdtemp(path->data())) abort();
    atexit([] {
      std::error_code ec;
      fs::remove_all(root(), ec);
    });
    return path;
  }();
  return *dir;
}

[[noreturn]] void fail(const char* what, const fs::path& p) {
  fprintf(stderr, "%s: %s\n", what, p.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string pkg = root() + "/GameUpdate.zip";
  const std::string game = root() + "/game/inner";
  {
    FILE* f = fopen(pkg.c_str(), "wb");
    if (!f) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
  }
  fs::create_directories(game);
  // Refusing the package is as good an outcome as installing it; what is
  // checked is what the installer leaves behind.
  (void)vorn::extract(vorn::Context::background(), pkg, game, "[1/1]", nullptr);

  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root(), ec)) {
    std::string name = e.path().filename();
    if (name != "GameUpdate.zip" && name != "game")
      fail("written outside the game directory", e.path());
  }
  for (const auto& e : fs::directory_iterator(root() + "/game", ec)) {
    if (e.path().filename() != "inner") fail("written outside the game directory", e.path());
  }
  // An entry may carry the temporary files' name pattern itself; then the
  // file is the entry's content, not a leftover. Those names are rare enough
  // that the check stays useful.
  for (const auto& e : fs::recursive_directory_iterator(game, ec)) {
    if (vorn::isInstallTempName(e.path().filename().string()) && e.is_regular_file(ec))
      fail("temporary file left", e.path());
  }
  fs::remove_all(root() + "/game", ec);
  return 0;
}
