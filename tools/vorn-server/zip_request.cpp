// Parsing a package request's body against the current file list.
#include "vorn-server/zip_request.h"

#include <unordered_set>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/update/file_list.h"

namespace vorn::server {
namespace {


// Checks a package request in two passes. The first streams the JSON through EntryCollector, which
// stops at the first entry that is malformed or names a file in none of the lists, and gathers
// name, size and hash of the others. The second tries the lists in order and takes all items from
// the first one that holds every entry as asked. Names are therefore checked against all lists
// together, but sizes and hashes against one list at a time, which is what separates an error from
// noRelease.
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
    // Tested after a whole input byte is written, so an escape such as \x0a is never cut in half.
    if (r.size() > 200) return r + "...\"";
  }
  return r + "\"";
}

struct Asked {
  std::string name;
  int64_t size = -1;  // -1: not given
  int64_t hash = -1;
};

// Streams through the body without building a document, so a large body
// costs no more memory than its list of names.
class EntryCollector : public nlohmann::json_sax<Json> {
 public:
  // Keeps a reference, so the vector of lists must outlive the collector.
  explicit EntryCollector(const std::vector<const FileList*>& lists) : lists_(lists) {}

  bool null() override { return value("null"); }
  bool boolean(bool) override { return value("a boolean"); }
  bool number_integer(number_integer_t v) override { return number(v, "a number"); }
  bool number_unsigned(number_unsigned_t v) override {
    // A plain cast would turn 18446744073709551615 into -1, which means "not given" and would
    // match any file; -2 matches none.
    return number(v > uint64_t(INT64_MAX) ? -2 : int64_t(v), "a number");
  }
  bool number_float(number_float_t, const string_t&) override { return value("a number"); }
  bool binary(binary_t&) override { return value("binary"); }
  bool string(string_t& s) override {
    if (depth_ == 2 && field_ == Field::name) {
      field_ = Field::other;
      if (sawName_) return fail("entry " + std::to_string(count_) + " has more than one name");
      sawName_ = true;
      bool listed = false;
      // Being in an earlier list is enough at this point; whether one single list holds everything
      // is decided after parsing.
      for (const FileList* l : lists_) listed = listed || l->find(s);
      if (!listed) return fail("not a listed file: " + quoteName(s));
      asked.back().name = std::move(s);
      return true;
    }
    return value("a string");
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) return fail("expected a JSON array of entries");
    if (depth_ == 1) {
      sawName_ = false;
      // Counts from 1 for messages. Errors about an element that is no object use count_ + 1,
      // since such an element never gets here.
      count_++;
      asked.emplace_back();
    }
    // Forgets the pending key, so a "name" whose value is an object or array is skipped like
    // unknown data and the entry ends with "has no name".
    field_ = Field::other;
    depth_++;
    return true;
  }
  bool key(string_t& k) override {
    field_ = Field::other;
    if (depth_ == 2) {
      if (equalsIgnoringAsciiCase(k, fileKey::name)) field_ = Field::name;
      else if (equalsIgnoringAsciiCase(k, fileKey::size)) field_ = Field::size;
      else if (equalsIgnoringAsciiCase(k, fileKey::hash)) field_ = Field::hash;
    }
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
    field_ = Field::other;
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

  std::vector<Asked> asked;
  Error err;
  bool sawArray_ = false;

 private:
  enum class Field { other, name, size, hash };
  bool number(int64_t v, const char* what) {
    if (depth_ == 2 && (field_ == Field::size || field_ == Field::hash)) {
      // Values a list never holds match no release.
      (field_ == Field::size ? asked.back().size : asked.back().hash) = v < 0 ? -2 : v;
      field_ = Field::other;
      return true;
    }
    return value(what);
  }
  bool value(const char* what) {
    if (depth_ == 0) return fail("expected a JSON array of entries");
    if (depth_ == 1)
      return fail("entry " + std::to_string(count_ + 1) + " is " + what + ", not an object");
    if (depth_ == 2 && field_ == Field::name)
      return fail("entry " + std::to_string(count_) + ": name is not a string");
    field_ = Field::other;
    return true;
  }
  // Returning false stops the parser; the first error is the one kept.
  bool fail(std::string text) {
    if (!err) err = Error(std::move(text));
    return false;
  }

  const std::vector<const FileList*>& lists_;
  int depth_ = 0;
  size_t count_ = 0;
  Field field_ = Field::other;
  bool sawName_ = false;
};

// Both -1 and -2 rely on the cast: -2 becomes 2^64 - 2, which no listed size or CRC-32 equals.
bool holds(const IndexedFile* f, const Asked& a) {
  return f && (a.size == -1 || uint64_t(a.size) == f->item.size) &&
         (a.hash == -1 || uint64_t(a.hash) == f->item.crc);
}

}  // namespace

Result<ZipRequest> parseZipRequest(std::string_view body,
                                   const std::vector<const FileList*>& lists) {
  EntryCollector c(lists);
  Error bad = parseJsonSax(body, c);  // bounded depth, no recursion
  // Looked at before the parser's own result, because it names the entry at fault.
  if (c.err) return c.err;
  if (bad) return Error("bad JSON: " + bad.text());
  if (!c.sawArray_) return Error("expected a JSON array of entries");
  ZipRequest req;
  // If the current list has a file with hash 7, an earlier one has it with hash 5, and the body
  // asks for 5, list 0 fails and release becomes 1. An empty array matches the first list and
  // yields no items.
  for (size_t l = 0; l < lists.size(); l++) {
    bool all = true;
    for (const Asked& a : c.asked)
      if (!holds(lists[l]->find(a.name), a)) {
        all = false;
        break;
      }
    if (!all) continue;
    // A name asked for again adds nothing: the package never holds more
    // entries than the list has files, whatever the body repeats.
    std::unordered_set<const IndexedFile*> seen;
    for (const Asked& a : c.asked) {
      const IndexedFile* f = lists[l]->find(a.name);
      // Compares the entry found, not the spelling asked for. The pointer cannot be null, since
      // holds() accepted every name in this list.
      if (!seen.insert(f).second) continue;
      req.items.push_back(f->item);
      req.totalSize += f->item.size;
    }
    req.release = l;
    return req;
  }
  req.noRelease = true;
  return req;
}

Result<ZipRequest> parseZipRequest(std::string_view body, const FileList& list) {
  // The temporary vector lives until the inner call returns, which is as long as the collector
  // needs it.
  return parseZipRequest(body, std::vector<const FileList*>{&list});
}

}  // namespace vorn::server
