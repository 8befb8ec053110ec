// Reading and changing one key of an INI-style text file that belongs to
// another program. There is no INI model: both functions work line by line and
// the writer leaves every line it does not rewrite byte for byte as it was.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vorn {

// The trimmed value of key in the first matching key line of any section
// named section. A failed read returns the platform's error unchanged (kind
// notExist for a missing file); an absent key gives
// "<base name>: [<section>] <key> not found".
Result<std::string> readIniValue(const std::string& path, const std::string& section,
                                 const std::string& key);

// Sets key in the first section named section to value (written as passed),
// rewriting its line, inserting it after the header, or appending the section.
// The new text goes to "<path>.tmp", which is then renamed over path; on any
// failure path keeps its old content. Writes of one path never interleave.
Error writeIniValue(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

struct IniSection {
  std::string name;
  bool isHeader = false;
};
// For a trimmed line: "[name]" is a header whose name is the trimmed text
// between the brackets.
IniSection iniSectionName(std::string_view trimmed);

struct IniKeyValue {
  std::string key;
  std::string value;
  bool isKeyLine = false;
};
// For a trimmed line that is neither a header, empty, nor a ";" or "#"
// comment: the trimmed text around the first "=".
IniKeyValue iniKeyValue(std::string_view trimmed);

}  // namespace vorn
