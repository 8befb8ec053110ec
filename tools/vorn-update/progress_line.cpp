// vorn-update's status lines: the terminal bar cut to its width, plain lines
// and JSON lines.
#include "vorn-update/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "core/base/text.h"

namespace vorn::update {
namespace {

// Decodes one UTF-8 character at s[i]; advances i. A byte that is not part of
// valid UTF-8 counts as one character of its own.
char32_t next(const std::string& s, size_t& i) {
  Utf8Rune r = decodeUtf8(s, i);
  i += r.len;
  return r.cp;
}

int columns(char32_t cp) {
  // Thai vowel and tone marks sit above or below the consonant.
  if (cp == 0x0E31 || (cp >= 0x0E34 && cp <= 0x0E3A) || (cp >= 0x0E47 && cp <= 0x0E4E)) return 0;
  if (cp < 0x20) return 0;
#ifdef _WIN32
  // No wcwidth here: the wide East Asian blocks take two columns, the rest one.
  bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
              (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
              (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
              (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
              (cp >= 0x20000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
#else
  int w = wcwidth(static_cast<wchar_t>(cp));
  return w < 0 ? 1 : w;
#endif
}

std::string cut(const std::string& s, int width) {
  std::string out;
  int used = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    int w = columns(next(s, i));
    if (used + w > width) break;
    used += w;
    out.append(s, start, i - start);
  }
  return out;
}

}  // namespace

int displayWidth(const std::string& s) {
  int w = 0;
  for (size_t i = 0; i < s.size();) w += columns(next(s, i));
  return w;
}

std::string progressLine(const Status& s, int width) {
  const int barWidth = 24;
  double p = std::clamp(s.Percent, 0.0, 100.0);
  int filled = static_cast<int>(std::lround(p * barWidth / 100));
  std::string line =
      "[" + std::string(size_t(filled), '#') + std::string(size_t(barWidth - filled), '.') + "] ";
  char pct[16];
  std::snprintf(pct, sizeof pct, "%3.0f%%", p);
  line += pct;
  line += "  " + s.Stage + "  " + s.Message;
  if (!s.Detail.empty()) line += "  " + s.Detail;
  if (!s.Speed.empty()) line += "  " + s.Speed;
  line = cut(line, width);
  int pad = width - displayWidth(line);
  if (pad > 0) line += std::string(size_t(pad), ' ');
  return line;
}

std::string plainLine(const Status& s) {
  char pct[16];
  std::snprintf(pct, sizeof pct, "%.0f%%", s.Percent);
  std::string line = s.Stage + " " + pct + " " + s.Message;
  if (!s.Detail.empty()) line += " | " + s.Detail;
  if (!s.Speed.empty()) line += " | " + s.Speed;
  return line;
}

std::string jsonLine(const Status& s) {
  Json j = s;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vorn::update
