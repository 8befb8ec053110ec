// The package download: streaming a group's package to its file with
// throttled progress, byte counts for people, and the smoothed speed.
#include "core/update/download.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/base/os.h"
#include "core/update/protocol.h"
#include "core/base/text.h"
#include "core/base/unique_fd.h"
#include "core/base/write_all.h"
#include "core/update/messages.h"
#include "core/update/zip_format.h"

namespace vorn {

namespace {

constexpr size_t kBufferSize = 262144;
constexpr auto kStatusEvery = std::chrono::milliseconds(250);

// The server's figure for the unpacked size: a decimal integer, 0 when absent
// or unreadable.
int64_t parseTotalSize(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return 0;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    unsigned d = static_cast<unsigned>(s[i] - '0');
    if (v > (limit - d) / 10) return 0;
    v = v * 10 + d;
  }
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

}  // namespace

PackageBound packageBound(const std::vector<FileMetadata>& files) {
  // Sums saturate: sizes come from the server and may be absurd.
  auto add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  PackageBound b;
  uint64_t limit = 0;
  for (const FileMetadata& f : files) {
    const uint64_t size = f.Size > 0 ? static_cast<uint64_t>(f.Size) : 0;
    b.files = add(b.files, size);
    // Data: Deflate grows bytes it cannot compress by a few bytes per 64 KiB
    // block, and a writer may then keep them stored.
    limit = add(limit, add(size, size / 1024 + 64));
    // A name the request had to mend (a byte that is not UTF-8 became
    // U+FFFD) reads back three times as long.
    const uint64_t name = 3 * static_cast<uint64_t>(f.Name.size());
    // Local header, data descriptor and central record, the name in both
    // headers, zip64 fields and room for the extra fields writers add (times,
    // owners).
    const uint64_t entry = zip::kLocalSize + 24 + zip::kCentralSize + 2 * name + 512;
    limit = add(limit, entry);
    // Each folder above the file may have an entry of its own.
    for (char c : f.Name)
      if (c == '/' || c == '\\') limit = add(limit, entry);
  }
  // The end records (zip64 too) and the longest comment.
  limit = add(limit, zip::kEnd64Size + zip::kLocatorSize + zip::kEndSize + 0xffff + 4096);
  b.limit = limit > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(limit);
  b.count = files.size();
  return b;
}

std::string humanBytes(int64_t n) {
  char buf[64];
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
    return buf;
  }
  static const char units[] = "KMGT";
  int64_t div = 1024;
  int unit = 0;
  // Beyond T the count stays in T.
  while (n / div >= 1024 && unit < 3) {
    div *= 1024;
    ++unit;
  }
  return fixed1(static_cast<double>(n) / static_cast<double>(div)) + " " + units[unit] + "B";
}

std::string formatSpeed(double bytesPerSecond) {
  if (!(bytesPerSecond > 0)) return "";
  // Speeds past the range of a byte count are shown as its largest value.
  int64_t whole = bytesPerSecond >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(bytesPerSecond);
  return humanBytes(whole) + "/s";
}

speedMeter newSpeedMeter() { return newSpeedMeter(speedMeter::Clock::now()); }

speedMeter newSpeedMeter(speedMeter::Clock::time_point now) {
  speedMeter m;
  m.started = now;
  m.lastAt = now;
  return m;
}

std::string speedMeter::update(int64_t received) { return update(received, Clock::now()); }

std::string speedMeter::update(int64_t received, Clock::time_point now) {
  double secs = std::chrono::duration<double>(now - lastAt).count();
  if (secs <= 0) return formatSpeed(rate);
  double momentary = static_cast<double>(received - lastBytes) / secs;
  rate = rate == 0 ? momentary : 0.3 * momentary + 0.7 * rate;
  lastAt = now;
  lastBytes = received;
  if (now - started >= std::chrono::milliseconds(500)) return formatSpeed(rate);
  return "";
}

Status downloadStatus(const std::string& label, int64_t received, int64_t statedLength,
                      int64_t totalSize) {
  Status s;
  s.Stage = stage::downloading;
  s.Message = msg::kDownloading + label;
  double r = static_cast<double>(received);
  if (statedLength > 0) {
    s.Detail = humanBytes(received) + " / " + humanBytes(statedLength);
    s.Percent = std::min(r * 100 / static_cast<double>(statedLength), 100.0);
  } else if (totalSize > 0) {
    // The package is taken to be half its unpacked size; the bar holds at 95
    // until the download ends.
    s.Detail = humanBytes(received);
    s.Percent = std::min(r * 100 / (0.5 * static_cast<double>(totalSize)), 95.0);
  } else {
    s.Detail = humanBytes(received);
    s.Percent = 0;
  }
  return s;
}

FetchResult fetchPackage(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
                         const std::vector<FileMetadata>& files, const std::string& label,
                         const EmitFunc& emit, const BodyFunc& body) {
  FetchResult r;
  HttpRequest req;
  req.method = "POST";
  req.url = serverURL + "/zip";
  req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  req.body = packageRequestBody(files);

  emit({stage::downloading, msg::kDownloading + label, 0, msg::kWaitingForServer, ""});

  auto sent = client.send(ctx, std::move(req));
  if (!sent) {
    r.err = sent.error();
    return r;
  }
  HttpResponse& resp = **sent;
  if (resp.status() < 200 || resp.status() > 299) {
    r.err = Error("zip: HTTP " + std::to_string(resp.status()));
    return r;
  }

  const int64_t total = parseTotalSize(resp.header("X-Total-Size"));
  const int64_t stated = resp.contentLength();
  // A package larger than its files can make is no package of them: it ends
  // before it fills the disk.
  const PackageBound bound = packageBound(files);
  auto tooLarge = [&](const std::string& seen) {
    return Error("zip: package too large: " + seen + ", at most " + std::to_string(bound.limit) +
                 " expected for " + std::to_string(bound.count) +
                 (bound.count == 1 ? " file of " : " files of ") + std::to_string(bound.files) +
                 " bytes");
  };
  if (stated > bound.limit) {
    r.err = tooLarge(std::to_string(stated) + " bytes stated");
    return r;
  }

  std::unique_ptr<char[]> buf(new char[kBufferSize]);
  speedMeter meter = newSpeedMeter();
  auto lastStatus = speedMeter::Clock::now();
  int64_t& received = r.received;
  for (;;) {
    auto n = resp.read(buf.get(), kBufferSize);
    if (!n) {
      r.err = n.error();
      r.cut = true;
      return r;
    }
    if (*n == 0) break;
    if (static_cast<int64_t>(*n) > bound.limit - received) {
      r.err = tooLarge("more than " + std::to_string(bound.limit) + " bytes received");
      return r;
    }
    if (Error e = body(reinterpret_cast<const unsigned char*>(buf.get()), *n)) {
      r.err = std::move(e);
      return r;
    }
    received += static_cast<int64_t>(*n);
    auto now = speedMeter::Clock::now();
    if (now - lastStatus >= kStatusEvery) {
      lastStatus = now;
      Status s = downloadStatus(label, received, stated, total);
      s.Speed = meter.update(received);
      emit(s);
    }
  }

  if (stated > 0 && received != stated) {
    r.err = Error("download incomplete (" + std::to_string(received) + "/" +
                  std::to_string(stated) + " bytes)");
    r.cut = received > 0;
    return r;
  }
  if (received == 0) {
    r.err = Error("server sent an empty file");
    return r;
  }
  emit({stage::downloading, msg::kDownloaded + label, 100, humanBytes(received), ""});
  return r;
}

Error download(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
               const std::vector<FileMetadata>& files, const std::string& packagePath,
               const std::string& label, const EmitFunc& emit) {
  // The file is made once the server has answered, as before any byte.
  std::optional<UniqueFd> file;
  auto write = [&](const unsigned char* data, size_t n) -> Error {
    if (!file) {
      file.emplace(openFile(packagePath, O_RDWR | O_CREAT | O_TRUNC, 0666));
      if (file->get() < 0) return pathError("open", packagePath, errno);
    }
    return writeAll(file->get(), data, n, packagePath);
  };
  FetchResult r = fetchPackage(ctx, client, serverURL, files, label, emit, write);
  if (r.err) return r.err;
  if (file && file->close() != 0) return pathError("close", packagePath, errno);
  return Error();
}

}  // namespace vorn
