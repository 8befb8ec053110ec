// Installs arbitrary bytes as an update package into a scratch directory.
// Beyond memory errors it checks that nothing is written outside the game
// directory and that no temporary file is left behind.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/install.h"

namespace fs = std::filesystem;

namespace {

const std::string& root() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vorn-zip-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    return std::string(tmpl);
  }();
  return dir;
}

// ".vorn-<16 hex digits>.tmp", the installer's temporary files. An entry
// may carry such a name too, but the fuzzer is unlikely to hit it exactly.
bool isTempName(const std::string& n) {
  if (n.size() != 26 || n.rfind(".vorn-", 0) != 0 || n.substr(22) != ".tmp") return false;
  for (size_t i = 6; i < 22; i++) {
    if (!std::isxdigit(static_cast<unsigned char>(n[i]))) return false;
  }
  return true;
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
  vorn::extract(vorn::Context::background(), pkg, game, "[1/1]", nullptr);

  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root(), ec)) {
    std::string name = e.path().filename();
    if (name != "GameUpdate.zip" && name != "game") {
      fprintf(stderr, "written outside the game directory: %s\n", e.path().c_str());
      abort();
    }
  }
  for (const auto& e : fs::directory_iterator(root() + "/game", ec)) {
    if (e.path().filename() != "inner") {
      fprintf(stderr, "written outside the game directory: %s\n", e.path().c_str());
      abort();
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(game, ec)) {
    if (isTempName(e.path().filename())) {
      fprintf(stderr, "temporary file left: %s\n", e.path().c_str());
      abort();
    }
  }
  fs::remove_all(root() + "/game", ec);
  return 0;
}
