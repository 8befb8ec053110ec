// Drives change detection and installation on real files for the bench
// scripts, which time it against the usual tools.
//   vorn_bench detect <gameDir> <manifest>   manifest lines: group<TAB>crc<TAB>name
//   vorn_bench install <package> <gameDir>
//   vorn_bench digests <unpackedDir> <manifest> <out>   out lines: sha256<TAB>size<TAB>crc<TAB>name
//   vorn_bench install-signed <package> <gameDir> <digests>
//                                            installation checked as a signed release's
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/fs.h"
#include "core/release/sha256.h"
#include "core/update/change_detection.h"
#include "core/update/install.h"
#include "core/update/install_check.h"

using namespace vorn;

namespace {

// The map is ordered, so callers go through the groups by rising number, while files within a
// group keep the order of their lines. Lines that do not parse are skipped without a message.
std::map<int, FileGroup> readManifest(const std::string& manifest) {
  std::map<int, FileGroup> groups;
  std::ifstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int group;
    uint32_t crc;
    std::string name;
    // Skipping white space eats the tab after the checksum, then getline takes the rest, so a name
    // may hold spaces: "2<TAB>77<TAB>a b.dds" gives "a b.dds".
    if (!(ls >> group >> crc) || !std::getline(ls >> std::ws, name)) continue;
    // The manifest has no size column, so the size is set to 0.
    groups[group].push_back({name, 0, crc, "yes"});
  }
  return groups;
}

int detect(const std::string& gameDir, const std::string& manifest) {
  auto groups = readManifest(manifest);
  size_t changed = 0, total = 0;
  for (auto& [index, group] : groups) {
    char label[48];
    // The first number is the group's own from the manifest, the second the count of groups:
    // groups 1 to 3 give [1/3], [2/3] and [3/3].
    std::snprintf(label, sizeof label, "[%d/%zu]", index, groups.size());
    auto r = findChangedFiles(Context::background(), gameDir, group, label, nullptr);
    if (!r) {
      std::fprintf(stderr, "detect: %s\n", r.error().text().c_str());
      return 1;
    }
    // The result lists just the files to fetch, so its length is this group's share of the count.
    changed += r->size();
    total += group.size();
  }
  std::fprintf(stderr, "%zu of %zu files need fetching\n", changed, total);
  return 0;
}

// Unlike installSigned, this hands extract no InstallCheck, so timing the two shows what the check
// adds.
int install(const std::string& package, const std::string& gameDir) {
  Error err = extract(Context::background(), package, gameDir, "[1/1]", nullptr);
  if (err) {
    std::fprintf(stderr, "install: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}

// The signed release's side, computed once before the timed runs.
int digests(const std::string& dir, const std::string& manifest, const std::string& out) {
  std::ofstream o(out);
  for (auto& [index, group] : readManifest(manifest)) {
    for (const FileMetadata& f : group) {
      // Each file is held in memory whole, with 2^34 bytes (16 GiB) given as the limit.
      auto data = readWholeFile(dir + "/" + f.Name, size_t{1} << 34);
      if (!data) {
        std::fprintf(stderr, "digests: %s\n", data.error().text().c_str());
        return 1;
      }
      // installSigned reads these columns back in this order, so change both together. The name
      // comes last because it may hold spaces. The checksum is copied from the manifest, while the
      // size is that of the data just read.
      o << release::toHex(release::sha256(*data).value()) << '\t' << data->size() << '\t' << f.Hash
        << '\t' << f.Name << '\n';
    }
  }
  return o.good() ? 0 : 1;
}

// Each line of the digest file feeds both the list of requested files and the table of expected
// ones, so the two cover the same names.
int installSigned(const std::string& package, const std::string& gameDir,
                  const std::string& digestFile) {
  std::vector<FileMetadata> requested;
  std::unordered_map<std::string, ExpectedFile> files;
  std::ifstream in(digestFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string hex, name;
    uint64_t size;
    uint32_t crc;
    if (!(ls >> hex >> size >> crc) || !std::getline(ls >> std::ws, name)) continue;
    requested.push_back({name, static_cast<int64_t>(size), crc, "yes"});
    // Keyed by name, so a name listed twice keeps the values of its last line.
    files[name] = ExpectedFile{name, crc, size, release::sha256FromHex(hex)};
  }
  auto check = InstallCheck::forRequest(gameDir, requested, &files);
  if (!check) {
    std::fprintf(stderr, "install: %s\n", check.error().text().c_str());
    return 1;
  }
  // The check is passed by pointer and lives until this function returns, so it outlasts the
  // extraction.
  Error err = extract(Context::background(), package, gameDir, "[1/1]", nullptr, &*check);
  if (err) {
    std::fprintf(stderr, "install: %s\n", err.text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// The argument count must match exactly for each mode. The exit status is 0 on success, 1 when the
// work fails and 2 for wrong usage, so a calling script can tell them apart.
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "detect") return detect(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "install") return install(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "digests") return digests(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::string(argv[1]) == "install-signed")
    return installSigned(argv[2], argv[3], argv[4]);
  std::fprintf(
      stderr,
      "usage: vorn_bench detect <gameDir> <manifest> | install <package> <gameDir> |\n"
      "       digests <dir> <manifest> <out> | install-signed <package> <gameDir> <digests>\n");
  return 2;
}
