// An HTTPS server whose certificate nobody vouches for is refused before a
// request reaches it. Linux only: under Wine the TLS layer accepts any
// certificate, so there the refusal cannot be seen (on Windows, Schannel
// checks it as this engine asks).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/net/http_client.h"
#include "support/portable.h"

namespace vorn {
namespace {

// tls_server.py as a child whose standard input we hold: closing it ends the server.
class TlsServer {
 public:
  explicit TlsServer(const std::string& dir) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", VORN_TLS_SERVER, dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    if (f && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~TlsServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      // It ends on its own once its input closes; the kill only covers a hang.
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; i++) usleep(50000);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

TEST(TlsRefusal, ASelfSignedServerIsNeverAsked) {
  const std::string dir = test::makeTempDir("vorn-tls");
  ASSERT_FALSE(dir.empty());
  {
    TlsServer server(dir);
    ASSERT_GT(server.port(), 0) << "the TLS server did not start (python3, openssl)";
    HttpClient client;
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/check";
    auto r = client.get(Context::background(), url);
    ASSERT_FALSE(r.ok()) << "a self-signed certificate was accepted";
    // Refused for the certificate, not for want of a connection.
    EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "requests.log"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn
