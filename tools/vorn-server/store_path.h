// The paths of a release's chunk store that the server answers (the layout
// is in core/release/chunk_index.h). Only names made of a validated digest
// are served; the file's path is rebuilt from that digest, never taken from
// the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::server {

struct StorePath {
  std::string path;  // relative to the store folder
  std::string hex;   // the 64 lower-case hex digits of the name
  bool index = false;
  bool compressed = false;
};

// rest: what follows "/store/" in the URL, e.g. "chunks/ab/ab12...z".
std::optional<StorePath> parseStorePath(std::string_view rest);

}  // namespace vorn::server
