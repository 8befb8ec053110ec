// Groups file: ordered rules that put each served file into an update group
// and decide whether launchers verify it on every run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vorn::server {

struct GroupRule {
  enum class Action { yes, no, skip };
  Action action = Action::yes;
  std::string pattern;
  size_t group = 0;  // the group's place in the file, counted from 0
};

struct GroupPlacement {
  size_t group = 0;
  bool repeat = true;
};

class GroupRules {
 public:
  // One group holding every file with repeat "yes".
  static GroupRules everything();
  // Parses the text of a groups file; errors name the line.
  static Result<GroupRules> parse(std::string_view text);
  static Result<GroupRules> load(const std::string& path);

  // The group and repeat flag of a relative path, or nothing when the file is not served.
  std::optional<GroupPlacement> place(std::string_view path) const;

  size_t groupCount() const { return groupNames_.size(); }

 private:
  std::vector<std::string> groupNames_;
  std::vector<GroupRule> rules_;
};

// Glob match of a "/"-separated path: "*" and "?" stay within one element,
// "**" as a whole element matches zero or more elements.
bool globMatch(std::string_view pattern, std::string_view path);

}  // namespace vorn::server
