// Parsing a package request's body against the current file list.
#include "vorn-server/zip_request.h"

#include <unordered_set>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/update/protocol.h"

namespace vorn::server {
namespace {


std::string quoteName(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      static const char* hex = "0123456789abcdef";
      r += "\\x";
      r += hex[c >> 4];
      r += hex[c & 15];
    } else {
      r += static_cast<char>(c);
    }
    if (r.size() > 200) return r + "...\"";
  }
  return r + "\"";
}

// Streams through the body without building a document, so a large body
// costs no more memory than its list of names.
class NameCollector : public nlohmann::json_sax<Json> {
 public:
  explicit NameCollector(const FileList& list) : list_(list) {}

  bool null() override { return value("null"); }
  bool boolean(bool) override { return value("a boolean"); }
  bool number_integer(number_integer_t) override { return value("a number"); }
  bool number_unsigned(number_unsigned_t) override { return value("a number"); }
  bool number_float(number_float_t, const string_t&) override { return value("a number"); }
  bool binary(binary_t&) override { return value("binary"); }
  bool string(string_t& s) override {
    if (depth_ == 2 && nameKey_) {
      nameKey_ = false;
      if (sawName_) return fail("entry " + std::to_string(count_) + " has more than one name");
      sawName_ = true;
      const IndexedFile* f = list_.find(s);
      if (!f) return fail("not a listed file: " + quoteName(s));
      // A name asked for again adds nothing: the package never holds more
      // entries than the list has files, whatever the body repeats.
      if (!seen_.insert(f).second) return true;
      req.items.push_back(f->item);
      req.totalSize += f->item.size;
      return true;
    }
    return value("a string");
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) return fail("expected a JSON array of entries");
    if (depth_ == 1) {
      sawName_ = false;
      count_++;
    }
    nameKey_ = false;
    depth_++;
    return true;
  }
  bool key(string_t& k) override {
    nameKey_ = depth_ == 2 && equalsIgnoringAsciiCase(k, fileKey::name);
    return true;
  }
  bool end_object() override {
    depth_--;
    if (depth_ == 1 && !sawName_) return fail("entry " + std::to_string(count_) + " has no name");
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1) return fail("entry " + std::to_string(count_ + 1) + " is not an object");
    if (depth_ == 0) sawArray_ = true;
    nameKey_ = false;
    depth_++;
    return true;
  }
  bool end_array() override {
    depth_--;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    return fail(std::string("bad JSON: ") + ex.what());
  }

  ZipRequest req;
  Error err;
  bool sawArray_ = false;

 private:
  bool value(const char* what) {
    if (depth_ == 0) return fail("expected a JSON array of entries");
    if (depth_ == 1)
      return fail("entry " + std::to_string(count_ + 1) + " is " + what + ", not an object");
    if (depth_ == 2 && nameKey_)
      return fail("entry " + std::to_string(count_) + ": name is not a string");
    nameKey_ = false;
    return true;
  }
  bool fail(std::string text) {
    if (!err) err = Error(std::move(text));
    return false;
  }

  const FileList& list_;
  int depth_ = 0;
  size_t count_ = 0;
  bool nameKey_ = false;
  bool sawName_ = false;
  std::unordered_set<const IndexedFile*> seen_;
};

}  // namespace

Result<ZipRequest> parseZipRequest(std::string_view body, const FileList& list) {
  NameCollector c(list);
  Error bad = parseJsonSax(body, c);  // bounded depth, no recursion
  if (c.err) return c.err;
  if (bad) return Error("bad JSON: " + bad.text());
  if (!c.sawArray_) return Error("expected a JSON array of entries");
  return std::move(c.req);
}

}  // namespace vorn::server
