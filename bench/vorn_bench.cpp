// Drives change detection and installation on real files for the bench
// scripts, which time it against the usual tools.
//   vorn_bench detect <gameDir> <manifest>   manifest lines: group<TAB>crc<TAB>name
//   vorn_bench install <package> <gameDir>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/update/change_detection.h"
#include "core/update/install.h"

using namespace vorn;

namespace {

std::map<int, FileGroup> readManifest(const std::string& manifest) {
  std::map<int, FileGroup> groups;
  std::ifstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int group;
    uint32_t crc;
    std::string name;
    if (!(ls >> group >> crc) || !std::getline(ls >> std::ws, name)) continue;
    groups[group].push_back({name, 0, crc, "yes"});
  }
  return groups;
}

int detect(const std::string& gameDir, const std::string& manifest) {
  auto groups = readManifest(manifest);
  size_t changed = 0, total = 0;
  for (auto& [index, group] : groups) {
    char label[48];
    std::snprintf(label, sizeof label, "[%d/%zu]", index, groups.size());
    auto r = findChangedFiles(Context::background(), gameDir, group, label, nullptr);
    if (!r) {
      std::fprintf(stderr, "detect: %s\n", r.error().text().c_str());
      return 1;
    }
    changed += r->size();
    total += group.size();
  }
  std::fprintf(stderr, "%zu of %zu files need fetching\n", changed, total);
  return 0;
}

int install(const std::string& package, const std::string& gameDir) {
  Error err = extract(Context::background(), package, gameDir, "[1/1]", nullptr);
  if (err) {
    std::fprintf(stderr, "install: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "detect") return detect(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "install") return install(argv[2], argv[3]);
  std::fprintf(
      stderr, "usage: vorn_bench detect <gameDir> <manifest> | install <package> <gameDir>\n");
  return 2;
}
