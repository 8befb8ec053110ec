// The update server's requests: the version check and the file list's fetch.
#include "core/update/protocol.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace vorn {

namespace {

constexpr size_t kVersionBodyLimit = 65536;

}  // namespace

Error checkVersion(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
                   const std::string& machineId) {
  auto resp = client.get(ctx, serverURL + "/version/" + machineId + "/" + kLauncherVersion);
  if (!resp) return resp.error();
  // The answer's content is never looked at; reading a little of it lets a
  // short answer end cleanly so its connection can serve the next request.
  char buf[16384];
  size_t total = 0;
  while (total < kVersionBodyLimit) {
    auto n = (*resp)->read(buf, std::min(sizeof buf, kVersionBodyLimit - total));
    if (!n || *n == 0) break;
    total += *n;
  }
  int code = (*resp)->status();
  if (code < 200 || code > 299) return Error("version check: HTTP " + std::to_string(code));
  return Error();
}

Result<FileList> fetchFileList(const ContextPtr& ctx, HttpClient& client,
                               const std::string& serverURL, size_t maxBytes) {
  auto resp = client.get(ctx, serverURL + "/check");
  if (!resp) return resp.error();
  int code = (*resp)->status();
  if (code < 200 || code > 299) return Error("check: HTTP " + std::to_string(code));
  // The list is held whole for parsing, so a body past the cap ends the
  // request rather than the process's memory.
  auto tooLarge = [maxBytes] {
    return Error("check: the file list is larger than " + std::to_string(maxBytes >> 20) +
                 " MiB");
  };
  const int64_t len = (*resp)->contentLength();
  if (len > 0 && static_cast<uint64_t>(len) > maxBytes) return tooLarge();
  std::string body;
  // A stated length sizes the body at once (a large list would otherwise pass
  // through several copies).
  if (len > 0) body.reserve(static_cast<size_t>(len));
  std::string buf(262144, '\0');
  for (;;) {
    auto n = (*resp)->read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (*n > maxBytes - body.size()) return tooLarge();
    body.append(buf.data(), *n);
  }
  return parseFileList(body);
}

}  // namespace vorn
