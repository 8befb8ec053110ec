// Reading and writing the stored file index. One line per file:
//   SIZE MTIME_NS CTIME_NS INODE CRC FLAGS MTIME_S <tab> NAME
// (decimal; FLAGS bit 0 = worth compressing, bit 1 = executable), between a
// header naming the folder and a last line with the count and the CRC-32 of
// everything before it. Names never hold tabs or line breaks (such names are
// not served).
#include "vorn-server/index_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/base/unique_fd.h"
#include "core/update/crc32.h"
#include "vorn-server/log_text.h"

namespace vorn::server {
namespace {

// Turns a file list into checksummed text and back into a map keyed by file name. saveIndex builds
// the whole text in memory, writes it to a temporary file and renames that into place. loadIndex
// takes a file only when header, last line, checksum and count agree, and otherwise returns an
// empty map, never part of a list. Both sides must keep the same field order and checksum the same
// range.
constexpr std::string_view kHeader = "vorn-server index 1\n";

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Takes one number and at most one space after it off the front of s: "12 7" gives 12 and leaves
// "7". A missing digit or a value too big for T returns false.
template <typename T>
bool number(std::string_view& s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc()) return false;
  s.remove_prefix(size_t(p - s.data()));
  if (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return true;
}

}  // namespace

// The hash only picks the file name. If two folders shared one, loadIndex would still reject the
// other's file by the full path in its header.
std::string indexStorePath(const std::string& cacheDir, const std::string& realRoot) {
  char name[48];
  std::snprintf(name, sizeof name, "index-%016llx.txt",
                static_cast<unsigned long long>(fnv1a(realRoot)));
  return cacheDir + "/" + name;
}

std::unordered_map<std::string, IndexedFile> loadIndex(
    const std::string& path, const std::string& realRoot,
    const std::function<void(const std::string&)>& log) {
  std::unordered_map<std::string, IndexedFile> out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto damaged = [&](const char* why) {
    if (log) log("index: ignoring " + logQuoted(path) + " (" + why + "); hashing every file");
    out.clear();
    return out;
  };
  std::string head = std::string(kHeader) + realRoot + "\n";
  if (text.compare(0, head.size(), head) != 0) return damaged("written for another folder or version");
  // Starting at the second last byte steps over the final line break and finds the one before the
  // last line. With no files listed that is the header's own, at head.size() - 1, which the test
  // below lets through.
  size_t lastLine = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  if (text.empty() || text.back() != '\n' || lastLine == std::string::npos || lastLine < head.size() - 1)
    return damaged("cut short");
  std::string_view tail(text.data() + lastLine + 1, text.size() - lastLine - 2);
  uint64_t count = 0;
  uint32_t crc = 0;
  if (tail.substr(0, 4) != "end ") return damaged("cut short");
  tail.remove_prefix(4);
  if (!number(tail, count) || !number(tail, crc) || !tail.empty()) return damaged("bad last line");
  if (crc32Update(0, text.data(), lastLine + 1) != crc) return damaged("checksum does not match");
  std::string_view body(text.data() + head.size(), lastLine + 1 - head.size());
  out.reserve(count);
  while (!body.empty()) {
    size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    // body ends with the line break at lastLine, so nl is found on each pass.
    body.remove_prefix(nl + 1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return damaged("bad line");
    std::string_view f = line.substr(0, tab);
    IndexedFile e;
    uint64_t ino = 0;
    unsigned flags = 0;
    if (!number(f, e.item.size) || !number(f, e.mtimeNs) || !number(f, e.ctimeNs) ||
        !number(f, ino) || !number(f, e.item.crc) || !number(f, flags) || !number(f, e.item.mtime) ||
        !f.empty())
      return damaged("bad line");
    e.item.name = std::string(line.substr(tab + 1));
    e.item.deflate = flags & 1;
    e.item.executable = flags & 2;
    e.ino = static_cast<ino_t>(ino);
    e.dev = 0;
    e.settled = true;
    // The key needs its own copy, as the entry holding the name is moved in the same call.
    std::string name = e.item.name;
    out.emplace(std::move(name), std::move(e));
  }
  // emplace keeps the first of two equal names, so a duplicate also shows up here as too few
  // entries.
  if (out.size() != count) return damaged("count does not match");
  return out;
}

Error saveIndex(const std::string& path, const std::string& realRoot, const FileList& list) {
  std::string text = std::string(kHeader) + realRoot + "\n";
  text.reserve(text.size() + list.files.size() * 96);
  uint64_t count = 0;
  char num[128];
  for (const IndexedFile& f : list.files) {
    if (!f.settled) continue;  // hashed again next time anyway
    unsigned flags = (f.item.deflate ? 1u : 0u) | (f.item.executable ? 2u : 0u);
    // At their widest the five 64-bit fields take 20 characters each, the CRC 10, the flags 1 and
    // the separators 7: 118 in all, so num holds the line uncut.
    int n = std::snprintf(num, sizeof num, "%llu %lld %lld %llu %u %u %lld\t",
                          static_cast<unsigned long long>(f.item.size),
                          static_cast<long long>(f.mtimeNs), static_cast<long long>(f.ctimeNs),
                          static_cast<unsigned long long>(f.ino), f.item.crc, flags,
                          static_cast<long long>(f.item.mtime));
    text.append(num, size_t(n));
    text += f.item.name;
    text += '\n';
    count++;
  }
  // The right side is computed before += changes text, so the CRC covers header and entries but
  // not this line, as loadIndex expects.
  text += "end " + std::to_string(count) + " " +
          std::to_string(crc32Update(0, text.data(), text.size())) + "\n";
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return pathError("create", tmp, errno);
  UniqueFd out(fd);
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int err = errno;
      out.close();
      ::unlink(tmp.c_str());
      return pathError("write", tmp, err);
    }
    p += w;
    left -= size_t(w);
  }
  // Synced before the rename, so that path does not come to name a file whose data is not yet on
  // disk.
  if (::fsync(fd) != 0 || out.close() != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return pathError("save", path, err);
  }
  return {};
}

}  // namespace vorn::server
