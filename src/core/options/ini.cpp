// Reading and changing one INI value: file access, line splitting, section
// and key matching by Unicode rules, and the rewrite of the one line.
#include "core/options/ini.h"

#include <string_view>
#include <vector>

#include "core/base/fs.h"
#include "core/base/os.h"
#include "core/base/text.h"

namespace vorn {

namespace {

// dgVoodoo.conf is a few kilobytes; a file far larger is not one to edit.
constexpr size_t kMaxIniSize = 16 << 20;

// The last element of path, as the not-found error names the file.
std::string baseName(const std::string& path) {
  size_t end = path.find_last_not_of(kPathSeparator == '/' ? "/" : "/\\");
  if (end == std::string::npos) return path.empty() ? "." : "/";
  size_t start = lastPathSeparator(path, end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end + 1 - start);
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

IniSection iniSectionName(std::string_view trimmed) {
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return {};
  return {std::string(trimWhiteSpace(trimmed.substr(1, trimmed.size() - 2))), true};
}

IniKeyValue iniKeyValue(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return {};
  if (iniSectionName(trimmed).isHeader) return {};
  size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return {};
  return {std::string(trimWhiteSpace(trimmed.substr(0, eq))), std::string(trimWhiteSpace(trimmed.substr(eq + 1))),
          true};
}

Result<std::string> readIniValue(const std::string& path, const std::string& section,
                                 const std::string& key) {
  Result<std::string> data = readWholeFile(path, kMaxIniSize);
  if (!data) return data.error();
  bool inSection = false;
  for (std::string_view line : splitLines(dropBOM(*data))) {
    std::string_view t = trimWhiteSpace(line);
    if (IniSection h = iniSectionName(t); h.isHeader) {
      inSection = equalsBySimpleFolding(h.name, section);
      continue;
    }
    if (!inSection) continue;
    if (IniKeyValue kv = iniKeyValue(t); kv.isKeyLine && equalsBySimpleFolding(kv.key, key))
      return std::move(kv.value);
  }
  return Error(baseName(path) + ": [" + section + "] " + key + " not found");
}

Error writeIniValue(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
  FileWriteLock lock(path);

  Result<std::string> data = readWholeFile(path, kMaxIniSize);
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
    std::string_view t = trimWhiteSpace(line);
    if (IniSection h = iniSectionName(t); h.isHeader) {
      if (inSection) break;  // the wanted section ended without the key
      inSection = equalsBySimpleFolding(h.name, section);
      if (inSection) header = i;
      continue;
    }
    if (!inSection) continue;
    if (IniKeyValue kv = iniKeyValue(t); kv.isKeyLine && equalsBySimpleFolding(kv.key, key)) {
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

  return replaceFile(path, out);
}

}  // namespace vorn
