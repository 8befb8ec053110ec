/*
 * Unpacks a zip package into a directory, one entry after another. extract maps each entry name to
 * a path under the game directory, creates the directories it needs and passes files to
 * extractFile. That function writes the content to a temporary file in the target's own directory
 * through copyEntry and renames it over the target once copyEntry's checks have passed. One
 * ExtractBuffers serves the whole run, so entries must be handled one at a time. Progress counts
 * the bytes of finished files against the sum of the sizes the archive states.
 */
#include "core/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "core/directories.h"
#include "core/os.h"
#include "core/safe_join.h"
#include "core/write_all.h"

namespace vorn {

namespace {

constexpr size_t kBufferSize = 256 * 1024;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);

// The directory part of path: "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/".
// Without the case for position 0 the last would come out empty.
std::string parentDir(const std::string& path) {
  size_t cut = lastPathSeparator(path);
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// A fresh file beside target that nobody else uses.
Result<std::pair<int, std::string>> createTemp(const std::string& target) {
  // Distinct per process and start time; O_EXCL settles any collision.
  static std::atomic<uint64_t> seq{
      (static_cast<uint64_t>(currentProcessId()) << 40) ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::string dir = parentDir(target);
  for (int attempt = 0; attempt < 100; attempt++) {
    char name[48];
    // The step is odd, so the 64-bit counter runs through every value before one repeats. The name
    // takes 28 bytes with its terminator, which fits the buffer.
    std::snprintf(name, sizeof name, "%c.vorn-%016" PRIx64 ".tmp", kPathSeparator,
                  seq.fetch_add(0x9E3779B97F4A7C15));
    std::string path = dir + name;
    int fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) return std::make_pair(fd, path);
    // Only a name already in use is worth another attempt; other failures end the search at once.
    // The error names the target, the path a caller knows, not the temporary name.
    if (errno != EEXIST) return pathError("open", target, errno);
  }
  return pathError("open", target, EEXIST);
}

// Copies the entry's content into fd and checks it against the archive.
Result<uint64_t> copyEntry(ZipReader::RawReader& raw, const ZipEntry& entry, int fd,
                           const std::string& target, ExtractBuffers& b) {
  uint64_t written = 0;
  uint32_t crc = 0;
  auto tooLarge = [&] {
    return Error("zip: entry is larger than its stated size of " + std::to_string(entry.size) +
                 " bytes");
  };

  if (entry.method == ZipReader::kStored) {
    for (;;) {
      auto n = raw.read(b.out.data(), b.out.size());
      if (!n) return n.error();
      if (*n == 0) break;
      // written never exceeds entry.size, so the subtraction cannot wrap, as adding the two counts
      // might. With a size of 10 and 8 bytes written, a block of 3 is refused because only 2
      // remain, before any of it reaches the file.
      if (*n > entry.size - written) return tooLarge();
      crc = crc32Update(crc, b.out.data(), *n);
      if (Error e = writeAll(fd, b.out.data(), *n, target)) return e;
      written += *n;
    }
  } else {
    b.inflater->reset();
    size_t inPos = 0, inEnd = 0;
    bool inputDone = false;
    for (;;) {
      // Refills only when the previous input is used up, since one block of input may take several
      // steps to unpack. After a read of 0 the loop goes on with empty input, so output still held
      // in the inflater can come out.
      if (inPos == inEnd && !inputDone) {
        auto n = raw.read(b.in.data(), b.in.size());
        if (!n) return n.error();
        inPos = 0;
        inEnd = *n;
        inputDone = *n == 0;
      }
      auto step =
          b.inflater->inflate(b.in.data() + inPos, inEnd - inPos, b.out.data(), b.out.size());
      if (!step) return Error("zip: " + step.error().text());
      inPos += step->consumed;
      if (step->produced > entry.size - written) return tooLarge();
      if (Error e = writeAll(fd, b.out.data(), step->produced, target)) return e;
      written += step->produced;
      // Tested before the progress check: a last step that moves no bytes is a normal end, not
      // invalid data.
      if (step->finished) break;
      if (step->consumed == 0 && step->produced == 0) {
        // Input was on hand (refilled above) or the entry's data has ended.
        if (inputDone) return Error("zip: unexpected end of Deflate data");
        return Error("zip: invalid Deflate data (no progress)");
      }
    }
    crc = b.inflater->crc();
  }

  // Content beyond the stated size was refused in the loops, so a mismatch here means it ended
  // early, for example after 900 of 1000 bytes.
  if (written != entry.size) {
    return Error("zip: size mismatch: " + std::to_string(written) + " bytes, archive says " +
                 std::to_string(entry.size));
  }
  if (entry.crc != 0 && crc != entry.crc) {
    char text[80];
    std::snprintf(text, sizeof text,
                  "zip: checksum error: CRC-32 %08" PRIx32 ", archive says %08" PRIx32, crc,
                  entry.crc);
    return Error(text);
  }
  return written;
}

}  // namespace

ExtractBuffers::ExtractBuffers() : in(kBufferSize), out(kBufferSize), inflater(newInflater()) {}

Result<uint64_t> extractFile(ZipReader& zip, size_t index, const std::string& target,
                             ExtractBuffers& buffers) {
  // The index must be below the number of entries; it is not checked here. The refusals below and
  // openRaw come before createTemp, so an entry rejected there leaves no temporary file behind.
  const ZipEntry& entry = zip.entries()[index];
  if (entry.encrypted) return Error("zip: encrypted entries are not supported");
  if (entry.method != ZipReader::kStored && entry.method != ZipReader::kDeflate) {
    return Error("zip: unsupported compression method " + std::to_string(entry.method) +
                 " (only stored and Deflate)");
  }
  auto raw = zip.openRaw(index);
  if (!raw) return raw.error();

  auto temp = createTemp(target);
  if (!temp) return temp.error();
  auto [fd, tempPath] = *temp;

  auto written = copyEntry(**raw, entry, fd, target, buffers);
  // From here the first error is kept and later steps are skipped, except closing, which must
  // happen on every path to release the descriptor. A close can also report a write that failed
  // late, so it comes before the rename.
  Error err = written.error();
  // Programs keep their execute bits; everything else is 0644 like any new file.
  if (!err && entry.executable && markExecutable(fd) != 0) err = pathError("chmod", target, errno);
  if (closeFd(fd) != 0 && !err) err = pathError("close", target, errno);
  // Only a verified, complete file replaces the target; rename does not
  // need the old file to be writable.
  if (!err && renameReplace(tempPath.c_str(), target.c_str()) != 0)
    err = pathError("rename", target, errno);
  if (err) {
    removeFile(tempPath);
    return err;
  }
  return written;
}

Error extract(const ContextPtr& /*ctx*/, const std::string& packagePath, const std::string& gameDir,
              const std::string& label, const EmitFunc& emit) {
  auto opened = ZipReader::open(packagePath);
  if (!opened) return opened.error();
  ZipReader& zip = **opened;
  const auto& entries = zip.entries();

  uint64_t total = 0;
  // Taken from the archive's directory before anything is unpacked, as the denominator for the
  // percentage.
  for (const auto& e : entries) total += e.size;

  ExtractBuffers buffers;
  uint64_t done = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSent;
  const std::string message = "กำลังติดตั้งไฟล์ " + label;

  for (size_t i = 0; i < entries.size(); i++) {
    const ZipEntry& entry = entries[i];
    auto target = safeJoin(gameDir, entry.name);
    if (!target) return target.error();
    if (entry.isDir) {
      if (Error e = mkdirAll(*target)) return e;
      continue;
    }
    // An archive need not list a directory before its files, or at all, and createTemp needs the
    // directory to exist.
    if (Error e = mkdirAll(parentDir(*target))) return e;
    auto written = extractFile(zip, i, *target, buffers);
    if (!written) return Error::wrap(entry.name + ": ", written.error());
    done += *written;

    auto now = std::chrono::steady_clock::now();
    // The first finished file reports at once, later ones only when more than 100 ms have passed
    // since the last report. 50 of 200 bytes give 25 and "25%". A total of zero would make the
    // division meaningless, so it sends nothing here.
    if ((!lastSent || now - *lastSent > kStatusEvery) && total > 0) {
      lastSent = now;
      double p = static_cast<double>(done) * 100 / static_cast<double>(total);
      char detail[32];
      std::snprintf(detail, sizeof detail, "%.0f%%", p);
      if (emit) emit(Status{stage::extracting, message, p, detail, ""});
    }
  }
  // Sent outside the throttle, so a successful run ends at 100% even if its last file came too
  // soon to report or the package was empty.
  if (emit) emit(Status{stage::extracting, "ติดตั้งไฟล์เรียบร้อย " + label, 100, "100%", ""});
  return {};
}

}  // namespace vorn
