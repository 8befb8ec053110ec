// Reading and changing one INI value: file access, line splitting, section
// and key matching by Unicode rules, and the rewrite of the one line.
#include "core/options/ini.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/config.h"
#include "core/base/os.h"
#include "core/base/unique_fd.h"
#include "core/base/write_all.h"

namespace vorn {

namespace detail {
int (*iniRename)(const char* from, const char* to) = renameReplace;
}  // namespace detail

namespace {

// Simple case folding (the C and S mappings of Unicode 15.0) as runs: every
// code point lo, lo+stride, ... up to hi folds to itself plus delta; the code
// points a stride of 2 skips have no folding.
struct FoldRun {
  char32_t lo, hi;
  int32_t delta;
  uint8_t stride;
};
constexpr FoldRun kFoldRuns[] = {
    {0x0041, 0x005A, 32, 1},     {0x00B5, 0x00B5, 775, 1},    {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},     {0x0100, 0x012E, 1, 2},      {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},      {0x014A, 0x0176, 1, 2},      {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},      {0x017F, 0x017F, -268, 1},   {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2},      {0x0186, 0x0186, 206, 1},    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1},    {0x018B, 0x018B, 1, 1},      {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1},    {0x0190, 0x0190, 203, 1},    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1},    {0x0194, 0x0194, 207, 1},    {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1},    {0x0198, 0x0198, 1, 1},      {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1},    {0x019F, 0x019F, 214, 1},    {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1},    {0x01A7, 0x01A7, 1, 1},      {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 218, 1},    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1},    {0x01B3, 0x01B5, 1, 2},      {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},      {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 2, 1},      {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1},      {0x01CB, 0x01DB, 1, 2},      {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1},      {0x01F2, 0x01F4, 1, 2},      {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1},    {0x01F8, 0x021E, 1, 2},      {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2},      {0x023A, 0x023A, 10795, 1},  {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1},   {0x023E, 0x023E, 10792, 1},  {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1},   {0x0244, 0x0244, 69, 1},     {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2},      {0x0345, 0x0345, 116, 1},    {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 116, 1},    {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},     {0x038C, 0x038C, 64, 1},     {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},     {0x03A3, 0x03AB, 32, 1},     {0x03C2, 0x03C2, 1, 1},
    {0x03CF, 0x03CF, 8, 1},      {0x03D0, 0x03D0, -30, 1},    {0x03D1, 0x03D1, -25, 1},
    {0x03D5, 0x03D5, -15, 1},    {0x03D6, 0x03D6, -22, 1},    {0x03D8, 0x03EE, 1, 2},
    {0x03F0, 0x03F0, -54, 1},    {0x03F1, 0x03F1, -48, 1},    {0x03F4, 0x03F4, -60, 1},
    {0x03F5, 0x03F5, -64, 1},    {0x03F7, 0x03F7, 1, 1},      {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, -130, 1},   {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},     {0x0460, 0x0480, 1, 2},      {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1},     {0x04C1, 0x04CD, 1, 2},      {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1},     {0x10A0, 0x10C5, 7264, 1},   {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1},   {0x13F8, 0x13FD, -8, 1},     {0x1C80, 0x1C80, -6222, 1},
    {0x1C81, 0x1C81, -6221, 1},  {0x1C82, 0x1C82, -6212, 1},  {0x1C83, 0x1C84, -6210, 1},
    {0x1C85, 0x1C85, -6211, 1},  {0x1C86, 0x1C86, -6204, 1},  {0x1C87, 0x1C87, -6180, 1},
    {0x1C88, 0x1C88, 35267, 1},  {0x1C90, 0x1CBA, -3008, 1},  {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2},      {0x1E9B, 0x1E9B, -58, 1},    {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2},      {0x1F08, 0x1F0F, -8, 1},     {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1},     {0x1F38, 0x1F3F, -8, 1},     {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F5F, -8, 2},     {0x1F68, 0x1F6F, -8, 1},     {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1},     {0x1FA8, 0x1FAF, -8, 1},     {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},    {0x1FBC, 0x1FBC, -9, 1},     {0x1FBE, 0x1FBE, -7173, 1},
    {0x1FC8, 0x1FCB, -86, 1},    {0x1FCC, 0x1FCC, -9, 1},     {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1},   {0x1FE8, 0x1FE9, -8, 1},     {0x1FEA, 0x1FEB, -112, 1},
    {0x1FEC, 0x1FEC, -7, 1},     {0x1FF8, 0x1FF9, -128, 1},   {0x1FFA, 0x1FFB, -126, 1},
    {0x1FFC, 0x1FFC, -9, 1},     {0x2126, 0x2126, -7517, 1},  {0x212A, 0x212A, -8383, 1},
    {0x212B, 0x212B, -8262, 1},  {0x2132, 0x2132, 28, 1},     {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 26, 1},     {0x2C00, 0x2C2F, 48, 1},
    {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},      {0x2C6D, 0x2C6D, -10780, 1},
    {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1}, {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, -10815, 1},
    {0x2C80, 0x2CE2, 1, 2},      {0x2CEB, 0x2CED, 1, 2},      {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 1, 2},      {0xA680, 0xA69A, 1, 2},      {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2},      {0xA779, 0xA77B, 1, 2},      {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2},      {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2},      {0xA796, 0xA7A8, 1, 2},      {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1},    {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1},    {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2},      {0xA7D0, 0xA7D0, 1, 1},      {0xA7D6, 0xA7D8, 1, 2},
    {0xA7F5, 0xA7F5, 1, 1},      {0xAB70, 0xABBF, -38864, 1}, {0xFF21, 0xFF3A, 32, 1},
    {0x10400, 0x10427, 40, 1},   {0x104B0, 0x104D3, 40, 1},   {0x10570, 0x1057A, 39, 1},
    {0x1057C, 0x1058A, 39, 1},   {0x1058C, 0x10592, 39, 1},   {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1},   {0x118A0, 0x118BF, 32, 1},   {0x16E40, 0x16E5F, 32, 1},
    {0x1E900, 0x1E921, 34, 1},
};

// ---- files ----

Result<std::string> readWholeFile(const std::string& path) {
  UniqueFd fd(openFile(path, O_RDONLY));
  // A file where a folder of the path should be: the file does not exist.
  if (fd.get() < 0 && errno == ENOTDIR) return pathError("open", path, ENOENT);
  if (fd.get() < 0) return pathError("open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    auto n = readFd(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Error writeWholeFile(const std::string& path, const std::string& data, mode_t mode) {
  UniqueFd fd(openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
  if (fd.get() < 0) return pathError("open", path, errno);
  if (Error e = writeAll(fd.get(), data.data(), data.size(), path)) return e;
  if (fd.close() != 0) return pathError("close", path, errno);
  return {};
}

// The last element of path, as the not-found error names the file.
std::string baseName(const std::string& path) {
  size_t end = path.find_last_not_of(kPathSeparator == '/' ? "/" : "/\\");
  if (end == std::string::npos) return path.empty() ? "." : "/";
  size_t start = lastPathSeparator(path, end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end + 1 - start);
}

// One mutex per target file: the writer reads, changes and replaces the file
// through a fixed ".tmp" name, so two writes of one file must not overlap.
std::shared_ptr<std::mutex> pathLock(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::string key = absoluteCleanPath(path, currentDirectory());
  if (key.empty()) key = path;
  std::lock_guard<std::mutex> lock(mu);
  auto& m = locks[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

std::string_view dropBOM(std::string_view text) {
  if (text.substr(0, kBOM.size()) == kBOM) text.remove_prefix(kBOM.size());
  return text;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) break;
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The line with its value replaced: everything up to the first "=" and the
// blanks after it stay as they were (one space when there were none).
std::string rewriteKeyLine(std::string_view line, const std::string& value) {
  size_t eq = line.find('=');
  size_t end = line.find_first_not_of(" \t", eq + 1);
  if (end == std::string_view::npos) end = line.size();
  std::string out(line.substr(0, end));
  if (end == eq + 1) out += ' ';
  out += value;
  return out;
}

}  // namespace

Utf8Rune decodeUtf8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  size_t n = s.size() - i;
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < n && b(k) >= lo && b(k) <= hi;
  };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {char32_t((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2, true};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2))
      return {char32_t((c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3, true};
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3))
      return {
          char32_t((c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F)), 4,
          true};
  }
  return {c0, 1, false};
}

// The Unicode White_Space property (Unicode 15.0).
bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t simpleFold(char32_t c) {
  auto it = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                             [](char32_t v, const FoldRun& r) { return v < r.lo; });
  if (it == std::begin(kFoldRuns)) return c;
  const FoldRun& r = *std::prev(it);
  if (c > r.hi || (c - r.lo) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
}

bool iniNamesEqual(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Utf8Rune ra = decodeUtf8(a, i), rb = decodeUtf8(b, j);
    if (ra.valid != rb.valid) return false;
    if (ra.valid ? simpleFold(ra.cp) != simpleFold(rb.cp) : ra.cp != rb.cp) return false;
    i += ra.len;
    j += rb.len;
  }
  return i == a.size() && j == b.size();
}

std::string_view iniTrim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Utf8Rune r = decodeUtf8(s, start);
    if (!r.valid || !isWhiteSpace(r.cp)) break;
    start += r.len;
  }
  size_t end = s.size();
  while (end > start) {
    // Back up to the lead byte of the last code point (at most 3 continuation bytes).
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
      lead--;
    Utf8Rune r = decodeUtf8(s.substr(0, end), lead);
    if (!r.valid || lead + r.len != end || !isWhiteSpace(r.cp)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

IniSection iniSectionName(std::string_view trimmed) {
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return {};
  return {std::string(iniTrim(trimmed.substr(1, trimmed.size() - 2))), true};
}

IniKeyValue iniKeyValue(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return {};
  if (iniSectionName(trimmed).isHeader) return {};
  size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return {};
  return {std::string(iniTrim(trimmed.substr(0, eq))), std::string(iniTrim(trimmed.substr(eq + 1))),
          true};
}

Result<std::string> readIniValue(const std::string& path, const std::string& section,
                                 const std::string& key) {
  Result<std::string> data = readWholeFile(path);
  if (!data) return data.error();
  bool inSection = false;
  for (std::string_view line : splitLines(dropBOM(*data))) {
    std::string_view t = iniTrim(line);
    if (IniSection h = iniSectionName(t); h.isHeader) {
      inSection = iniNamesEqual(h.name, section);
      continue;
    }
    if (!inSection) continue;
    if (IniKeyValue kv = iniKeyValue(t); kv.isKeyLine && iniNamesEqual(kv.key, key))
      return std::move(kv.value);
  }
  return Error(baseName(path) + ": [" + section + "] " + key + " not found");
}

Error writeIniValue(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
  std::shared_ptr<std::mutex> mu = pathLock(path);
  std::lock_guard<std::mutex> lock(*mu);

  Result<std::string> data = readWholeFile(path);
  if (!data) return data.error();
  std::string_view text = *data;
  bool hasBOM = text.size() != dropBOM(text).size();
  text = dropBOM(text);
  bool crlf = text.find("\r\n") != std::string_view::npos;

  // Lines stay views into the old text unless rewritten or inserted.
  std::vector<std::string_view> lines = splitLines(text);
  std::string changed;  // storage of the rewritten or inserted text
  bool inSection = false;
  size_t header = std::string_view::npos;
  size_t rewritten = std::string_view::npos;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view line = lines[i];
    bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);
    std::string_view t = iniTrim(line);
    if (IniSection h = iniSectionName(t); h.isHeader) {
      if (inSection) break;  // the wanted section ended without the key
      inSection = iniNamesEqual(h.name, section);
      if (inSection) header = i;
      continue;
    }
    if (!inSection) continue;
    if (IniKeyValue kv = iniKeyValue(t); kv.isKeyLine && iniNamesEqual(kv.key, key)) {
      changed = rewriteKeyLine(line, value);
      if (cr) changed += '\r';
      rewritten = i;
      break;
    }
  }

  std::string keyLine = key + " = " + value + (crlf ? "\r" : "");
  std::string headerLine = "[" + section + "]" + (crlf ? "\r" : "");
  if (rewritten != std::string_view::npos) {
    lines[rewritten] = changed;
  } else if (header != std::string_view::npos) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(header) + 1, keyLine);
  } else {
    lines.push_back(headerLine);
    lines.push_back(keyLine);
  }

  std::string out;
  out.reserve(data->size() + keyLine.size() + headerLine.size() + 2);
  if (hasBOM) out += kBOM;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out += '\n';
    out += lines[i];
  }

  std::string tmp = path + ".tmp";
  if (Error e = writeWholeFile(tmp, out, 0644)) return e;
  if (detail::iniRename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    return Error("rename " + tmp + " " + path + ": " + errnoText(err));
  }
  return {};
}

}  // namespace vorn
