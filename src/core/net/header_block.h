// The header lines of an HTTP answer as they arrive one by one: a status
// line, fields, and the empty line that ends the block. Interim answers and
// redirects each bring a block of their own, so a status line starts over.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

class HeaderBlock {
 public:
  enum class Line { status, field, end, other };

  // Takes one line, its line end included, and says what it was.
  Line take(std::string_view line);

  // The status line without its line end, "" before one arrived.
  const std::string& statusLine() const { return statusLine_; }
  // Names and values with the white space around them removed, in order.
  const HeaderFields& fields() const { return fields_; }
  // Whether the block names a Location, the mark of a redirect to follow.
  bool hasLocation() const { return hasLocation_; }

 private:
  std::string statusLine_;
  HeaderFields fields_;
  bool hasLocation_ = false;
};

}  // namespace vorn
