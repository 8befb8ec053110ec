// Peak memory of reading a large file list: our decoder against the peer of a
// whole-document tree that is then copied into the entries. Each runs in a
// child process of its own so that its peak (VmHWM) is its own.
// Usage: file_list_memory [megabytes of list, default 50]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/base/json.h"
#include "core/update/protocol.h"

namespace {

long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

std::string makeList(size_t bytes) {
  std::string doc;
  doc.reserve(bytes + 256);
  doc += "[";
  for (int g = 0; doc.size() < bytes; ++g) {
    if (g) doc += ",";
    doc += "[";
    for (int i = 0; i < 200000 && doc.size() < bytes; ++i) {
      if (i) doc += ",";
      char e[160];
      std::snprintf(
          e, sizeof e,
          R"({"name":"data/pack%02d/textures/t%06d.dds","size":%d,"hash":%u,"repeat":"%s"})", g, i,
          1000 + i * 7, 2654435761u * static_cast<unsigned>(i + 1), i % 10 ? "no" : "yes");
      doc += e;
    }
    doc += "]";
  }
  doc += "]";
  return doc;
}

// The peer: the whole document as a tree, then copied into the entries.
vorn::FileList treeThenCopy(const std::string& doc) {
  vorn::Json tree = vorn::Json::parse(doc);
  vorn::FileList list;
  for (const auto& g : tree) {
    vorn::FileGroup out;
    for (const auto& e : g)
      out.push_back({e["name"].get<std::string>(), e["size"].get<int64_t>(),
                     e["hash"].get<uint32_t>(), e["repeat"].get<std::string>()});
    list.push_back(std::move(out));
  }
  return list;
}

// Runs one reader in a child; prints its peak above the baseline.
void measure(const char* name, size_t bytes, bool ours) {
  pid_t pid = fork();
  if (pid == 0) {
    long base = statusKB("VmRSS:");
    std::string doc = makeList(bytes);
    size_t entries = 0;
    if (ours) {
      auto list = vorn::parseFileList(doc);
      if (!list) {
        std::fprintf(stderr, "%s\n", list.error().text().c_str());
        _exit(1);
      }
      for (const auto& g : *list) entries += g.size();
    } else {
      for (const auto& g : treeThenCopy(doc)) entries += g.size();
    }
    double docMB = static_cast<double>(doc.size()) / 1e6;
    double peakMB = static_cast<double>(statusKB("VmHWM:") - base) * 1024 / 1e6;
    std::printf("%-16s list %.1f MB, %zu entries, peak %.1f MB = %.2fx the list\n", name, docMB,
                entries, peakMB, peakMB / docMB);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  measure("parseFileList", mb * 1000000, true);
  measure("tree then copy", mb * 1000000, false);
  return 0;
}
