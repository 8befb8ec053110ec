// Text from outside (file names, paths, client headers) made safe for one
// log line: no line breaks, no control bytes, no invalid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vorn::server {

// Double-quoted, with \" \\ \n \r \t and \xNN for every other control byte
// and every byte that is not part of valid UTF-8; cut after max bytes.
std::string logQuoted(std::string_view s, size_t max = 200);

// "2026-01-02T03:04:05Z vorn-server: text" on standard error.
void logLine(const std::string& text);

// Whether s is well-formed UTF-8 (no overlong forms, no surrogates).
bool validUtf8(std::string_view s);

}  // namespace vorn::server
