// Reading an HTTP answer's header block line by line.
#include "core/net/header_block.h"

#include "core/base/text.h"

namespace vorn {

namespace {

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && isLineSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isLineSpace(s.back())) s.remove_suffix(1);
  // Returns an owned copy, because the line points into libcurl's buffer, which is valid only
  // during the header callback.
  return std::string(s);
}

}  // namespace

HeaderBlock::Line HeaderBlock::take(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    fields_.clear();
    hasLocation_ = false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    statusLine_ = std::string(line);
    return Line::status;
  }
  if (line == "\r\n" || line == "\n") return Line::end;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Line::other;
  std::string name = trimmed(line.substr(0, colon));
  if (asciiLower(name) == "location") hasLocation_ = true;
  fields_.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
  return Line::field;
}

}  // namespace vorn
