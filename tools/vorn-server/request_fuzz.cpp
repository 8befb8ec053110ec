// libFuzzer target for what vorn-server reads from outside: the package
// request body (from the network) and the groups file (from the operator).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn-server/groups_file.h"
#include "vorn-server/zip_request.h"

using namespace vorn::server;

static const FileList& fixedList() {
  static const FileList list = [] {
    FileList l;
    for (const char* n : {"Ostrel.exe", "data/a.dat", "data/ข้อความ.txt"}) {
      IndexedFile f;
      f.item.name = n;
      f.item.size = 10;
      l.files.push_back(f);
    }
    for (size_t i = 0; i < l.files.size(); i++) l.byName.emplace(l.files[i].item.name, i);
    return l;
  }();
  return list;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto r = parseZipRequest(in, fixedList());
  if (r) {
    // Repeated names are packed once: never more entries than listed files.
    if (r->items.size() > fixedList().files.size()) __builtin_trap();
    uint64_t total = 0;
    for (const ZipItem& it : r->items) {
      if (!fixedList().find(it.name)) __builtin_trap();  // only listed names may come out
      total += it.size;
    }
    if (total != r->totalSize) __builtin_trap();
  }
  auto g = GroupRules::parse(in);
  if (g) {
    g->place("data/maps/a.dat");
    g->place(in.substr(0, 64));
  }
  return 0;
}
