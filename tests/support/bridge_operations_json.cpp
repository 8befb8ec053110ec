// Writes the page operations, as bridgeOperations() lists them, to a JSON
// file for the page's JavaScript tests (frontend/tests/harness.mjs), so that
// they take the list from the launcher instead of a copy of it.
//
//   bridge_operations_json <output file>
#include <fstream>

#include "core/app/bridge.h"
#include "core/base/json.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << vorn::Json(vorn::bridgeOperations()).dump() << "\n";
  out.close();
  return out ? 0 : 1;
}
