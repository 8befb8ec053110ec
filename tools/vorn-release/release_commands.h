// The three commands of vorn-release. Each prints what it did on out and
// why it failed on err, and answers the exit status (0 done, 1 failed).
#pragma once

#include <cstdint>
#include <cstdio>

#include "vorn-release/release_options.h"

namespace vorn::release_tool {

int runKeygen(const ReleaseOptions& o, std::FILE* out, std::FILE* err);
// now: seconds since 1970, the release's creation time.
int runMake(const ReleaseOptions& o, int64_t now, std::FILE* out, std::FILE* err);
int runVerify(const ReleaseOptions& o, int64_t now, std::FILE* out, std::FILE* err);

}  // namespace vorn::release_tool
