// The transfer library giving up on its whole stack of transfers (out of
// memory, an internal error): every request in flight ends with the reason,
// none waits for a time-out that may never come. The failure is made by
// standing in for the library's perform call, which this executable's own
// definition does for the engine linked into it.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/net/http_client.h"
#include "support/loopback_server.h"

namespace {
std::atomic<bool> failPerform{false};
std::atomic<int> performCalls{0};
}  // namespace

extern "C" CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  using Perform = CURLMcode (*)(CURLM*, int*);
  static const auto real = reinterpret_cast<Perform>(dlsym(RTLD_NEXT, "curl_multi_perform"));
  performCalls++;
  if (failPerform) return CURLM_INTERNAL_ERROR;
  return real(multi, running);
}

namespace vorn {
namespace {

using namespace std::chrono_literals;

TEST(HttpEngine, AFailedTransferStackEndsEveryRequestWithTheReason) {
  test::LoopbackServer s;
  std::atomic<bool> reached{false}, release{false};
  s.srv.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    reached = true;
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);
    res.set_content("late", "text/plain");
  });
  s.start();

  HttpClient c;
  std::thread failWhenWaiting([&] {
    while (!reached) std::this_thread::sleep_for(5ms);
    failPerform = true;
  });
  auto r = c.get(Context::background(), s.url() + "/slow");
  failWhenWaiting.join();
  release = true;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("transfers failed: "), std::string::npos) << r.error().text();
  EXPECT_GT(performCalls.load(), 0);
  failPerform = false;

  // The engine goes on with new requests once the library does.
  auto again = c.get(Context::background(), s.url() + "/slow");
  ASSERT_TRUE(again.ok()) << again.error().text();
}

}  // namespace
}  // namespace vorn
