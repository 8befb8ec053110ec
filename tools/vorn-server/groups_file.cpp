// The groups file: parsing its rules and matching paths against their
// patterns.
#include "vorn-server/groups_file.h"

#include <fstream>
#include <sstream>

#include "core/base/text.h"

namespace vorn::server {
namespace {

// Carriage returns count as blanks, so a file with CRLF line ends parses like one with LF. The
// result is a view into the caller's text and lives no longer than it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}


// Matches one path element against one pattern element ("*" and "?" only).
bool matchElement(std::string_view p, std::string_view s) {
  // starP remembers the latest "*" and starS where its match ends. On a mismatch that star takes
  // one more byte and matching resumes behind it: "*.pak" against "a.b.pak" first tries the dot at
  // 1, fails on "b", then succeeds from the dot at 3. "?" takes one byte, so a two-byte UTF-8
  // letter needs two.
  size_t pi = 0, si = 0, starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      pi++;
      si++;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starS = si;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

// Empty elements are kept: "data/" gives "data" and "", so as a pattern it does not match
// "data/x".
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = s.find('/', start);
    parts.push_back(s.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool matchParts(const std::vector<std::string_view>& p, size_t pi,
                const std::vector<std::string_view>& s, size_t si) {
  while (pi < p.size()) {
    if (p[pi] == "**") {
      // Collapse runs of "**" and try every split point.
      while (pi < p.size() && p[pi] == "**") pi++;
      if (pi == p.size()) return true;
      for (size_t k = si; k < s.size(); k++)
        if (matchParts(p, pi, s, k)) return true;
      return false;
    }
    if (si >= s.size() || !matchElement(p[pi], s[si])) return false;
    pi++;
    si++;
  }
  // Leftover path elements fail the match: "data" alone does not cover "data/x".
  return si == s.size();
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view path) {
  return matchParts(split(pattern), 0, split(path), 0);
}

GroupRules GroupRules::everything() {
  GroupRules r;
  r.groupNames_.push_back("all");
  r.rules_.push_back({GroupRule::Action::yes, "**", 0});
  return r;
}

Result<GroupRules> GroupRules::parse(std::string_view text) {
  GroupRules r;
  size_t lineNo = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    // One past the end stops the loop; an empty last line still gets its turn.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    lineNo++;
    // The byte order mark has to go before the first character is tested, or a leading "[" or "#"
    // would be missed.
    if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    auto where = [&] { return "groups file line " + std::to_string(lineNo) + ": "; };
    if (line[0] == '[') {
      // A lone "[" fails here too, so the length minus 2 below cannot wrap around.
      if (line.back() != ']') return Error(where() + "group header must end with ']'");
      r.groupNames_.emplace_back(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string_view::npos) return Error(where() + "expected 'yes|no|skip PATTERN'");
    std::string word = asciiLower(line.substr(0, sp));
    // Only the first blank separates, so a pattern may contain spaces.
    std::string pattern(trim(line.substr(sp)));
    GroupRule rule;
    if (word == "yes") {
      rule.action = GroupRule::Action::yes;
    } else if (word == "no") {
      rule.action = GroupRule::Action::no;
    } else if (word == "skip") {
      rule.action = GroupRule::Action::skip;
    } else {
      return Error(where() + "unknown rule \"" + word + "\" (expected yes, no or skip)");
    }
    if (pattern.find('\\') != std::string::npos)
      return Error(where() + "use \"/\" between path elements");
    while (pattern.size() > 2 && pattern.rfind("./", 0) == 0) pattern.erase(0, 2);
    // Checked after "./" is stripped, so ".//a", now "/a", is refused as well.
    if (pattern.empty() || pattern[0] == '/')
      return Error(where() + "pattern must be a relative path");
    if (rule.action != GroupRule::Action::skip) {
      // Rules ahead of any header share a "default" group at index 0, and the first header then
      // gets 1. Skip rules create no group.
      if (r.groupNames_.empty()) r.groupNames_.push_back("default");
      rule.group = r.groupNames_.size() - 1;
    }
    rule.pattern = std::move(pattern);
    r.rules_.push_back(std::move(rule));
  }
  if (r.rules_.empty()) return Error("groups file has no rules");
  return r;
}

Result<GroupRules> GroupRules::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open groups file " + path + ": cannot read");
  std::stringstream ss;
  ss << in.rdbuf();
  auto r = parse(ss.str());
  if (!r) return Error::wrap(path + ": ", r.error());
  return r;
}

// The first matching rule decides, so a skip must stand above a broader yes. Skipped and unmatched
// paths look the same to the caller.
std::optional<GroupPlacement> GroupRules::place(std::string_view path) const {
  for (const GroupRule& rule : rules_) {
    if (!globMatch(rule.pattern, path)) continue;
    if (rule.action == GroupRule::Action::skip) return std::nullopt;
    return GroupPlacement{rule.group, rule.action == GroupRule::Action::yes};
  }
  return std::nullopt;
}

}  // namespace vorn::server
