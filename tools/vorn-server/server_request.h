// One request on the HTTP engine: what its callbacks keep between calls,
// and the ways an answer is queued on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "vorn-server/update_server.h"

struct MHD_Response;

namespace vorn::server {

using Clock = std::chrono::steady_clock;

inline int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct UpdateServer::Request {
  std::string method, url;
  std::string body;
  uint64_t bodySize = 0;
  uint64_t held = 0;      // bytes of body counted in the shared budget
  uint64_t declared = 0;  // Content-Length of a package request, if stated
  ConnectionGuard::Conn* conn = nullptr;
  std::string who;
  Clock::time_point started = Clock::now();
  int status = 0;
  bool isZip = false;
  bool answered = false;
  // A package being prepared by a worker while the connection is suspended.
  bool preparing = false;
  bool prepared = false;
  std::shared_ptr<const std::vector<ZipItem>> items;
  std::string root;  // folder of the release the items come from
  uint64_t totalSize = 0;
  std::unique_ptr<Package> package;
  Error prepareError;
  std::shared_ptr<std::atomic<uint64_t>> sent = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::string> failure = std::make_shared<std::string>();
  uint64_t length = 0;
};

// Queues a short text answer; close also ends the connection after it.
bool reply(MHD_Connection* c, UpdateServer::Request& r, unsigned status, const std::string& body,
           bool close = false, const char* allow = nullptr);
// 503 with Retry-After while the first file list of this folder is built.
bool replyBuilding(MHD_Connection* c, UpdateServer::Request& r);
// Queues a shared, immutable body (the list, the info document) without copying it.
bool replyShared(MHD_Connection* c, UpdateServer::Request& r, std::shared_ptr<const void> owner,
                 const std::string* text, const char* type);
// The answer that sends r.package block by block (r.length set); null when
// the engine cannot make one. Its block is counted in sendBytes while it lives.
MHD_Response* zipResponse(UpdateServer::Request& r, std::atomic<uint64_t>& sendBytes);
// Queues one of the --release files (release_answer.cpp).
bool answerRelease(MHD_Connection* c, UpdateServer::Request& r, const ReleaseFiles& files,
                   bool signature);
// Queues a file of the release's chunk store (store_answer.cpp); rest is
// what follows "/store/" in the URL. 404 for anything outside the layout.
bool answerStore(MHD_Connection* c, UpdateServer::Request& r, const std::string& storeDir,
                 std::string_view rest);

}  // namespace vorn::server
