// Feeds arbitrary files to the INI reader and writer. The first byte picks the
// section and key; the rest is the file. Checks that the writer changes one
// line or adds lines, that the reader finds what the writer wrote, and that a
// second identical write changes nothing.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/options/ini.h"

namespace {

// A scratch folder that goes away with the process.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path = std::string(base) + "/vorn-ini-fuzz-XXXXXX";
    if (!mkdtemp(path.data())) abort();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void put(const std::string& path, std::string_view data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string get(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string_view> lines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> out;
  size_t start = 0, lf;
  while ((lf = text.find('\n', start)) != std::string_view::npos) {
    out.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
  }
}

// Every input line is kept: one line rewritten, one inserted, or two appended.
bool onlyOneChange(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  if (b.size() == a.size()) {
    size_t diff = 0;
    for (size_t i = 0; i < a.size(); i++) diff += a[i] != b[i];
    return diff <= 1;
  }
  if (b.size() == a.size() + 1) {
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) i++;
    for (; i < a.size(); i++)
      if (a[i] != b[i + 1]) return false;
    return true;
  }
  if (b.size() == a.size() + 2) {
    for (size_t i = 0; i < a.size(); i++)
      if (a[i] != b[i]) return false;
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchDir dir;
  static const std::string path = dir.path + "/dgVoodoo.conf";
  struct Target {
    const char *section, *key, *value;
  };
  static const Target targets[] = {
      {"General", "OutputAPI", "bestavailable"},
      {"général", "CLÉ", "d3d11warp"},
      {"", "", "x"},
      {"ΟΔΟΣ", "\u212A", "v=1"},
  };
  if (size == 0) return 0;
  const Target& t = targets[data[0] % 4];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The line helpers on raw input.
  std::string_view trimmed = vorn::trimWhiteSpace(text);
  check(vorn::trimWhiteSpace(trimmed) == trimmed, "trim is idempotent");
  check(vorn::equalsBySimpleFolding(text, text), "names equal themselves");
  std::string_view half = text.substr(0, text.size() / 2), rest = text.substr(text.size() / 2);
  check(vorn::equalsBySimpleFolding(half, rest) == vorn::equalsBySimpleFolding(rest, half), "equality symmetric");
  (void)vorn::iniSectionName(trimmed);
  (void)vorn::iniKeyValue(trimmed);

  put(path, text);
  (void)vorn::readIniValue(path, t.section, t.key);
  check(!vorn::writeIniValue(path, t.section, t.key, t.value), "write succeeds");
  std::string after = get(path);
  check(onlyOneChange(lines(text), lines(after)), "other lines kept");
  check((text.substr(0, 3) == "\xEF\xBB\xBF") == (after.substr(0, 3) == "\xEF\xBB\xBF"),
        "encoding mark kept");
  vorn::Result<std::string> v = vorn::readIniValue(path, t.section, t.key);
  check(v && *v == t.value, "reader finds the written value");
  check(!vorn::writeIniValue(path, t.section, t.key, t.value), "second write succeeds");
  check(get(path) == after, "second write changes nothing");
  return 0;
}
