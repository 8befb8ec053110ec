// Package requests once their body is in: the list of entries checked, the
// package prepared (off the engine's threads when compressing is needed)
// and sent.
#include <microhttpd.h>

#include "vorn-server/log_text.h"
#include "vorn-server/server_request.h"
#include "vorn-server/zip_request.h"

namespace vorn::server {

// The whole body of a package request has arrived: answer at once when every
// compressed form is ready, or hand the package to a worker meanwhile.
bool UpdateServer::zipArrived(MHD_Connection* c, Request& r) {
  if (r.prepared) {
    r.preparing = false;
    if (r.prepareError) {
      log_(r.who + " zip failed: " + logQuoted(r.prepareError.text(), 400));
      return reply(c, r, 503, "package could not be prepared; try again", true);
    }
    return answerZip(c, r);
  }
  if (r.preparing) return true;  // resumed spuriously; the worker is still on it
  guard_->preparing(r.conn);
  auto list = index_->current();
  if (!list) return replyBuilding(c, r);
  // The current release first, then earlier ones kept for launchers whose
  // file list came from them.
  std::vector<std::shared_ptr<const FileList>> releases{list};
  for (auto& l : index_->earlier()) releases.push_back(l);
  std::vector<const FileList*> lists;
  for (auto& l : releases) lists.push_back(l.get());
  auto parsed = parseZipRequest(r.body, lists);
  std::string().swap(r.body);
  bodyBytes_ -= r.held;
  r.held = 0;
  if (!parsed) {
    log_(r.who + " zip refused: " + logQuoted(parsed.error().text(), 400));
    return reply(c, r, 400, parsed.error().text());
  }
  if (parsed->noRelease) {
    log_(r.who + " zip refused: the files asked for belong to a release no longer served");
    return reply(c, r, 409,
                 "these files belong to a release no longer served; fetch the list again");
  }
  r.root = releases[parsed->release]->root;
  r.items = std::make_shared<const std::vector<ZipItem>>(std::move(parsed->items));
  r.totalSize = parsed->totalSize;
  ZipOptions zo;
  zo.forceZip64 = forceZip64;
  r.package = Package::buildIfReady(r.root, r.items, *cache_, zo);
  if (r.package) return answerZip(c, r);
  // Some files have no compressed form yet: make them off the engine's threads.
  r.preparing = true;
  MHD_suspend_connection(c);
  {
    std::lock_guard<std::mutex> lock(jobMu_);
    jobs_.push_back({c, &r});
  }
  jobCv_.notify_one();
  return true;
}

int UpdateServer::answerZip(MHD_Connection* c, Request& r) {
  MHD_Response* res = zipResponse(r, sendBytes_);
  if (!res) return false;
  guard_->sending(r.conn);
  // The engine's idle limit counts writes into the socket, which pause for as
  // long as a slow client takes to drain the socket's buffer; while the
  // package goes out the guard judges by what the client takes instead.
  MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
  MHD_Result q = MHD_queue_response(c, MHD_HTTP_OK, res);
  MHD_destroy_response(res);
  r.status = 200;
  r.answered = q == MHD_YES;
  return q == MHD_YES;
}

void UpdateServer::prepareLoop() {
  while (true) {
    Job job{};
    {
      std::unique_lock<std::mutex> lock(jobMu_);
      jobCv_.wait(lock, [&] { return !jobs_.empty() || jobsStop_; });
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
      jobsRunning_++;
    }
    Request& r = *job.request;
    ZipOptions zo;
    zo.forceZip64 = forceZip64;
    zo.cancelled = [this] { return stopping_ && steadyNs() >= abortAt_.load(); };
    zo.onStale = [this](const std::string& name) {
      log_("zip: " + logQuoted(name) + " changed since it was listed; rescanning");
      watcher_->requestRescan(false);
    };
    auto p = Package::build(r.root, r.items, *cache_, zo);
    if (p)
      r.package = std::move(*p);
    else
      r.prepareError = p.error();
    r.prepared = true;
    MHD_resume_connection(job.connection);
    std::lock_guard<std::mutex> lock(jobMu_);
    jobsRunning_--;
  }
}

}  // namespace vorn::server
