// Making outside text safe for one log line.
#include "vorn-server/log_text.h"

#include <cstdio>
#include <ctime>

#include "core/base/text.h"

namespace vorn::server {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i) { return vorn::utf8Length(s.substr(i)); }

}  // namespace

// Each step moves on by at least one byte, so the loop ends; an empty string counts as valid.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string logQuoted(std::string_view s, size_t max) {
  static const char* hex = "0123456789abcdef";
  std::string r = "\"";
  for (size_t i = 0; i < s.size();) {
    // Tested before each character against the output so far, opening quote included: max 5 turns
    // abcdefgh into "abcde"... with the closing quote and dots added on top.
    if (r.size() > max) return r + "\"...";
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8Length(s, i);
    if (n > 1) {
      // Copied whole, so the cut never splits a character.
      r.append(s.substr(i, n));
      i += n;
      continue;
    }
    i++;
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c == '\n') {
      r += "\\n";
    } else if (c == '\r') {
      r += "\\r";
    } else if (c == '\t') {
      r += "\\t";
    } else if (n == 0 || c < 0x20 || c == 0x7F) {
      r += "\\x";
      // High half first: byte 0x1B becomes \x1b.
      r += hex[c >> 4];
      r += hex[c & 15];
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

void logLine(const std::string& text) {
  char ts[32];
  time_t now = time(nullptr);
  struct tm tm {};
  // gmtime_r fills a local struct, as several threads log at once.
  gmtime_r(&now, &tm);
  strftime(ts, sizeof ts, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(stderr, "%s vorn-server: %s\n", ts, text.c_str());
}

}  // namespace vorn::server
