// Verifying the signed manifest of a large release, as a launcher does before
// an update: read both files, check the signature, read the manifest. The peer
// is Debian's minisign verifying the same files (its process start included;
// it checks the signature only, it does not read the JSON).
//
//   release_verify_bench [files, default 100000] [runs, default 9]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/fs.h"
#include "core/release/signed_release.h"

using namespace vorn::release;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of this process, and of its waited-for children.
double cpuSelf() {
  struct timespec t {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
// The kernel adds a child's times only once it has been waited for. std::system waits for its
// shell, so reading this before and after the call gives the peer's cost, the shell included.
double cpuChildren() {
  struct rusage u {};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes its own copy, so sorting leaves the caller's samples in run order. An even count gives the
// upper of the two middle values: with 4 samples it is index 2, the third smallest. The list must
// not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The temporary stream is closed at the end of the statement, so the data is out of its buffer
// before anything reads the file. Binary mode keeps the bytes as they were signed.
void write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  // Text that is not a number reads as 0 and stops here. Later code relies on both limits: the
  // group formula divides by files, and median needs at least one run.
  if (files == 0 || runs <= 0) {
    std::fprintf(stderr, "usage: release_verify_bench [files] [runs]\n");
    return 64;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "vorn-bench-release-XXXXXX").string();
  // mkdtemp replaces the X's inside dir itself, so dir names the real folder from here on.
  if (!mkdtemp(dir.data())) return 1;

  // A release shaped like a game's: folders of a few hundred files, names of
  // a few dozen bytes, three groups.
  Manifest m;
  m.product = "ostrel";
  m.serial = 7;
  m.created = 1767225600;
  m.expires = 1767225600 + 30 * 86400;
  // A fixed seed gives the same file entries on every run with the same count. It must not be
  // zero, because shifts and xors of zero stay zero.
  uint64_t x = 88172645463325252ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (size_t i = 0; i < files; i++) {
    ManifestFile f;
    // Integer division cuts the list into three runs of nearly equal length. With 100000 files,
    // index 33333 gives 99999 / 100000 = 0, index 33334 gives group 1 and index 66667 gives group
    // 2.
    uint32_t group = static_cast<uint32_t>(i * 3 / files);
    char name[96];
    // A folder holds 300 files: index 301 becomes pack001 and tile_000301. The index alone keeps
    // paths unique, whatever the random suffix.
    std::snprintf(name, sizeof name, "data/pack%03zu/textures/tile_%06zu_%04x.dds", i / 300, i,
                  unsigned(next() & 0xffff));
    f.path = name;
    // Sizes stay below 4 MiB. They are only numbers in the manifest; no such files are created.
    f.size = next() % (1 << 22);
    f.crc32 = static_cast<uint32_t>(next());
    for (auto& b : f.sha256) b = static_cast<uint8_t>(next());
    f.repeat = group != 2;
    f.group = group;
    m.files.push_back(std::move(f));
  }
  auto key = generateSecretKey();
  auto text = writeManifest(m);
  if (!key || !text) return 1;
  auto sig = signManifest(*key, m, *text, m.created);
  if (!sig) return 1;
  write(dir + "/manifest.json", *text);
  write(dir + "/manifest.json.minisig", *sig);
  write(dir + "/k.pub", publicKeyFile(key->publicKey()));
  const std::vector<PublicKey> trusted = {key->publicKey()};
  // Repeats the manifest's own product, serial and creation time, so the values checked against do
  // not depend on the day of the run.
  const ReleasePolicy policy{"ostrel", 7, m.created};

  std::vector<double> ours, verifyOnly, peer, oursCpu, peerCpu;
  bool havePeer = std::system("command -v minisign >/dev/null 2>&1") == 0;
  std::string peerCmd = "minisign -Vq -p " + dir + "/k.pub -m " + dir + "/manifest.json";
  for (int r = 0; r < runs; r++) {
    double c0 = cpuSelf();
    auto t0 = Clock::now();
    auto mtext = vorn::readWholeFile(dir + "/manifest.json", kMaxManifestBytes);
    auto stext = vorn::readWholeFile(dir + "/manifest.json.minisig", kMaxSignatureFileBytes);
    if (!mtext || !stext) return 1;
    ReleaseVerdict v = verifyRelease(*mtext, *stext, trusted, policy);
    auto t1 = Clock::now();
    // The file count is compared too, so a manifest that came back short is not timed as a
    // success.
    if (!v || v.release->manifest.files.size() != files) {
      std::fprintf(stderr, "verify failed: %s\n", v.error.text().c_str());
      return 1;
    }
    ours.push_back(seconds(t0, t1));
    oursCpu.push_back(cpuSelf() - c0);
    // The signature alone, without reading the JSON.
    auto t2 = Clock::now();
    // Works on the two texts already in memory, so this figure leaves out the file reads as well
    // as the JSON.
    auto s = parseSignature(*stext);
    if (!s || !verify(*mtext, *s, trusted)) return 1;
    verifyOnly.push_back(seconds(t2, Clock::now()));
    if (havePeer) {
      double c3 = cpuChildren();
      auto t3 = Clock::now();
      int rc = std::system(peerCmd.c_str());
      auto t4 = Clock::now();
      if (rc != 0) {
        std::fprintf(stderr, "minisign -V failed\n");
        return 1;
      }
      // peer and peerCpu are filled only when minisign was found, which is why their medians are
      // taken only under havePeer.
      peer.push_back(seconds(t3, t4));
      peerCpu.push_back(cpuChildren() - c3);
    }
  }
  // Has to wait until the last run, since each one reads the files again.
  std::filesystem::remove_all(dir);

  std::printf("release of %zu files, manifest %.1f MB, %d runs (medians)\n", files,
              double(text->size()) / 1e6, runs);
  std::printf("  read + verify + parse (ours)   %.4f s   cpu %.4f s   (goal <= 0.1 s)\n",
              median(ours), median(oursCpu));
  std::printf("  signature only (ours)          %.4f s\n", median(verifyOnly));
  if (havePeer) {
    std::printf("  minisign -V (peer)             %.4f s   cpu %.4f s\n", median(peer),
                median(peerCpu));
    // A ratio below 1 means our side was quicker: 0.05 s against 0.10 s prints 0.50x.
    std::printf("  ours / minisign -V: %.2fx (cpu %.2fx); signature only / minisign -V: %.2fx\n",
                median(ours) / median(peer), median(oursCpu) / median(peerCpu),
                median(verifyOnly) / median(peer));
  } else {
    std::printf("  minisign is not installed: no peer figure (scripts/setup.sh installs it)\n");
  }
  return 0;
}
