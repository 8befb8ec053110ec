// Comparing a folder's file list with a release manifest.
#include "core/release/manifest_compare.h"

#include <unordered_map>

namespace vorn::release {

// Matches the manifest's files to the folder's by path and gathers one line of text per
// difference. The first loop walks the manifest and marks each folder entry it meets; the second
// reports the entries left unmarked. The map's keys are views into the folder's strings, so that
// list must stay unchanged throughout.
std::vector<std::string> compareWithManifest(const Manifest& manifest,
                                             const std::vector<ListedFile>& folder,
                                             CompareOptions options) {
  std::vector<std::string> out;
  std::unordered_map<std::string_view, size_t> byPath;
  byPath.reserve(folder.size());
  // emplace keeps the first entry of a repeated path, so a later one stays unmarked and is
  // reported as extra.
  for (size_t i = 0; i < folder.size(); i++) byPath.emplace(folder[i].path, i);
  std::vector<bool> listed(folder.size());
  bool orderReported = false;
  for (size_t i = 0; i < manifest.files.size(); i++) {
    const ManifestFile& m = manifest.files[i];
    auto it = byPath.find(m.path);
    if (it == byPath.end()) {
      out.push_back(m.path + ": in the release, missing from the folder");
      continue;
    }
    const ListedFile& f = folder[it->second];
    listed[it->second] = true;
    // The chain stops at the first difference, since a changed size already explains other
    // checksums.
    if (f.size != m.size)
      out.push_back(m.path + ": size " + std::to_string(f.size) + ", the release says " +
                    std::to_string(m.size));
    else if (f.crc32 != m.crc32)
      out.push_back(m.path + ": CRC-32 " + std::to_string(f.crc32) + ", the release says " +
                    std::to_string(m.crc32));
    else if (f.sha256 && *f.sha256 != m.sha256)
      out.push_back(m.path + ": SHA-256 " + toHex(*f.sha256) + ", the release says " +
                    toHex(m.sha256));
    if (!options.grouping) continue;
    if (f.repeat != m.repeat)
      out.push_back(m.path + ": repeat " + (f.repeat ? "yes" : "no") + ", the release says " +
                    (m.repeat ? "yes" : "no"));
    if (f.group != m.group)
      out.push_back(m.path + ": group " + std::to_string(f.group) + ", the release says " +
                    std::to_string(m.group));
    // Places are compared only when both lists are equally long; otherwise one missing file would
    // shift every later place.
    if (it->second != i && !orderReported && folder.size() == manifest.files.size()) {
      // One line is enough: a single moved file shifts all that follow.
      out.push_back(m.path + ": listed at place " + std::to_string(it->second + 1) +
                    ", the release has it at place " + std::to_string(i + 1));
      orderReported = true;
    }
  }
  for (size_t i = 0; i < folder.size(); i++)
    if (!listed[i]) out.push_back(folder[i].path + ": in the folder, not in the release");
  return out;
}

}  // namespace vorn::release
