// The file list's wire format: the list decoded straight from the parser's
// events, the list as the server writes it, and the package request's body,
// all from one table of a record's fields.
#include "core/update/file_list.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/base/json.h"
#include "core/base/text.h"

namespace vorn {

namespace {

struct Where {
  size_t group, entry;
  std::string at() const {
    return " (group " + std::to_string(group + 1) + ", entry " + std::to_string(entry + 1) + ")";
  }
};

constexpr size_t kShown = 40;  // characters of an offending value quoted in its error

// The start of a value's compact JSON text, as much as an error quotes of it,
// written from the parser's events so that a huge or deep value costs no more
// than those few characters.
class Preview {
 public:
  bool full() const { return text_.size() > kShown; }
  void scalar(const std::string& shown) {
    separate();
    put(shown);
    afterValue_ = true;
  }
  void string(const std::string& s) { scalar(quoted(s)); }
  void key(const std::string& k) {
    separate();
    put(quoted(k));
    put(":");
    afterValue_ = false;
  }
  void open(char c) {
    separate();
    put(std::string(1, c));
    afterValue_ = false;
  }
  void close(char c) {
    put(std::string(1, c));
    afterValue_ = true;
  }
  std::string text() const { return full() ? text_.substr(0, kShown) + "..." : text_; }

 private:
  void separate() {
    if (afterValue_) put(",");
  }
  void put(const std::string& s) {
    if (!full()) text_.append(s, 0, kShown + 1 - text_.size());
  }
  // The string as the JSON writer quotes it, from enough of its start to
  // fill the preview (cut between characters, never inside one).
  static std::string quoted(const std::string& s) {
    size_t n = s.size();
    if (n > kShown + 1) {
      n = kShown + 1;
      while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    }
    return Json(s.substr(0, n)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  std::string text_;
  bool afterValue_ = false;
};

// Entries per group from a quick look at the brackets, so that each group's
// entries are allocated once at their final number. Only a hint: the parser
// decides what the list is. Only entries that can be valid (an object or
// null) are counted, so a hint never asks for more than a well-formed list of
// the same size would take.
std::vector<std::pair<size_t, size_t>> entryCounts(std::string_view s) {
  std::vector<std::pair<size_t, size_t>> counts;  // group index, entries
  size_t depth = 0, group = 0, entries = 0;
  bool inString = false, groupIsArray = false, expectValue = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (depth == 2 && expectValue && (c == '{' || c == 'n')) ++entries;
    expectValue = false;
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth == 2) {
          groupIsArray = c == '[';
          entries = 0;
          expectValue = true;
        }
        break;
      case ']':
      case '}':
        if (depth == 2 && groupIsArray) counts.emplace_back(group, entries);
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 1) ++group;
        if (depth == 2) expectValue = true;
        break;
      default:
        break;
    }
  }
  return counts;
}

void appendHex4(std::string& out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v);
  out += buf;
}

// How a writer escapes text: the package request as Go's encoder does (also
// "<", ">", "&" and the line and paragraph separators, a byte that is not
// UTF-8 as \ufffd); the file list only as JSON needs (U+FFFD written as is).
enum class Escapes { go, minimal };

void appendString(std::string& out, std::string_view s, Escapes escapes) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          if (escapes == Escapes::go)
            appendHex4(out, c);
          else
            out += static_cast<char>(c);
          break;
        default:
          if (c < 0x20)
            appendHex4(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t n = utf8Length(s.substr(i));
    if (n == 0) {
      out += escapes == Escapes::go ? "\\ufffd" : "\xEF\xBF\xBD";  // a byte that is not UTF-8
      ++i;
      continue;
    }
    // Line and paragraph separators break JavaScript string literals.
    if (escapes == Escapes::go && n == 3 && c == 0xE2 &&
        static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      appendHex4(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out += '"';
}

// The fields of a file's record, in the order both writers put them: the key,
// what the reader's errors say its value must be, how the reader stores a
// text or a number (null: such a value does not fit), and how the package
// request and the file list write it. A new key is one row here.
struct RecordField {
  const char* key;
  const char* wants;
  bool (*fromText)(FileMetadata&, std::string&);
  bool (*fromSigned)(FileMetadata&, int64_t);
  bool (*fromUnsigned)(FileMetadata&, uint64_t);
  void (*write)(std::string& out, const FileMetadata&, Escapes);
};

constexpr uint32_t kMaxHash = 0xFFFFFFFFu;

const RecordField kRecordFields[] = {
    {fileKey::name, "a text",
     [](FileMetadata& f, std::string& s) {
       f.Name = std::move(s);
       return true;
     },
     nullptr, nullptr,
     [](std::string& out, const FileMetadata& f, Escapes e) { appendString(out, f.Name, e); }},
    {fileKey::size, "a signed 64-bit whole number", nullptr,
     [](FileMetadata& f, int64_t v) {
       f.Size = v;
       return true;
     },
     [](FileMetadata& f, uint64_t v) {
       if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
       f.Size = static_cast<int64_t>(v);
       return true;
     },
     [](std::string& out, const FileMetadata& f, Escapes) { out += std::to_string(f.Size); }},
    {fileKey::hash, "an unsigned 32-bit whole number", nullptr,
     [](FileMetadata& f, int64_t v) {
       if (v < 0 || v > int64_t{kMaxHash}) return false;
       f.Hash = static_cast<uint32_t>(v);
       return true;
     },
     [](FileMetadata& f, uint64_t v) {
       if (v > kMaxHash) return false;
       f.Hash = static_cast<uint32_t>(v);
       return true;
     },
     [](std::string& out, const FileMetadata& f, Escapes) { out += std::to_string(f.Hash); }},
    {fileKey::repeat, "a text",
     [](FileMetadata& f, std::string& s) {
       f.Repeat = std::move(s);
       return true;
     },
     nullptr, nullptr,
     [](std::string& out, const FileMetadata& f, Escapes e) { appendString(out, f.Repeat, e); }},
};

// Decodes the list straight from the parser's events into the entries: no
// document tree is built, so the list costs about what its entries do. The
// first wrong value decides the error, which counts only when the document is
// well-formed (the parser's own error comes first, as with a whole-document
// read).
class FileListReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  FileListReader(FileList& list, std::vector<std::pair<size_t, size_t>> hints)
      : list_(list), hints_(std::move(hints)) {}

  Error error;

  bool null() {
    if (skipping()) return preview(&Preview::scalar, "null");
    if (depth_ == 0) return true;  // an empty list
    if (depth_ == 1) return list_.emplace_back(), true;
    if (depth_ == 2) return list_.back().emplace_back(), true;
    return true;  // a field left as it is
  }
  bool boolean(bool v) { return scalar(v ? "true" : "false", nullptr); }
  bool number_integer(number_integer_t v) {
    return scalar(std::to_string(v), [&](FileMetadata& f, const RecordField& field) {
      return field.fromSigned && field.fromSigned(f, v);
    });
  }
  bool number_unsigned(number_unsigned_t v) {
    return scalar(std::to_string(v), [&](FileMetadata& f, const RecordField& field) {
      return field.fromUnsigned && field.fromUnsigned(f, v);
    });
  }
  bool number_float(number_float_t v, const string_t&) { return scalar(Json(v).dump(), nullptr); }
  bool string(string_t& s) {
    if (skipping()) {
      if (preview_) preview_->string(s);
      return true;
    }
    if (depth_ == 3 && field_ == kOther) return true;  // an unknown key's value
    if (depth_ == 3 && kRecordFields[field_].fromText &&
        kRecordFields[field_].fromText(list_.back().back(), s))
      return true;
    Preview p;
    p.string(s);
    return wrongValue(p);
  }
  bool binary(binary_t&) { return true; }
  bool key(string_t& k) {
    if (skipping()) {
      if (preview_) preview_->key(k);
      return true;
    }
    field_ = kOther;
    for (int i = 0; i < static_cast<int>(std::size(kRecordFields)); ++i) {
      if (jsonKeyIs(k, kRecordFields[i].key)) {
        field_ = i;
        break;
      }
    }
    return true;
  }
  bool start_object(std::size_t) { return open('{'); }
  bool start_array(std::size_t) { return open('['); }
  bool end_object() { return close('}'); }
  bool end_array() { return close(']'); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  static constexpr int kOther = -1;  // a key of no field: its value is read over

  bool skipping() const { return skip_ > 0 || error; }

  bool preview(void (Preview::*f)(const std::string&), const std::string& shown) {
    if (preview_) (preview_.get()->*f)(shown);
    return true;
  }

  template <class Set>
  bool scalar(const std::string& shown, Set set) {
    if (skipping()) return preview(&Preview::scalar, shown);
    if (depth_ == 3) {
      if (field_ == kOther) return true;
      if constexpr (!std::is_same_v<Set, std::nullptr_t>) {
        if (set(list_.back().back(), kRecordFields[field_])) return true;
      }
    }
    Preview p;
    p.scalar(shown);
    return wrongValue(p);
  }

  // A value that the list does not allow where it stands.
  bool wrongValue(const Preview& shown) {
    if (depth_ == 0) {
      error = Error("the file list is not an array of groups");
    } else if (depth_ == 1) {
      error = Error("group " + std::to_string(list_.size() + 1) + " is not an array of files");
    } else {
      Where w{list_.size() - 1, depth_ == 2 ? list_.back().size() : list_.back().size() - 1};
      const bool entry = depth_ == 2 || field_ == kOther;
      const char* field = entry ? "entry" : kRecordFields[field_].key;
      const char* want = entry ? "an object" : kRecordFields[field_].wants;
      error = Error("cannot read " + shown.text() + " as \"" + field + "\", " + want + w.at());
    }
    return true;
  }

  bool open(char c) {
    if (skipping()) {
      ++skip_;
      if (preview_) preview_->open(c);
      return true;
    }
    bool fits = (depth_ == 0 && c == '[') || (depth_ == 1 && c == '[') || (depth_ == 2 && c == '{');
    if (depth_ >= 3 && field_ == kOther) {
      skip_ = 1;  // an unknown key's value: read, never kept
      return true;
    }
    if (!fits) {
      // The error quotes the value, which is only known once it has been read.
      wrongAt_ = depth_;
      wrongField_ = field_;
      preview_ = std::make_unique<Preview>();
      preview_->open(c);
      skip_ = 1;
      return true;
    }
    if (depth_ == 0) {
      list_.reserve(hints_.empty() ? 0 : hints_.back().first + 1);
    } else if (depth_ == 1) {
      FileGroup& g = list_.emplace_back();
      const size_t index = list_.size() - 1;
      while (hint_ < hints_.size() && hints_[hint_].first < index) ++hint_;
      if (hint_ < hints_.size() && hints_[hint_].first == index) g.reserve(hints_[hint_].second);
    } else {
      list_.back().emplace_back();
      field_ = kOther;
    }
    ++depth_;
    return true;
  }

  bool close(char c) {
    if (skip_ > 0) {
      if (preview_) preview_->close(c);
      if (--skip_ == 0 && preview_) {
        // The offending container is complete: now its error can be written.
        std::unique_ptr<Preview> p = std::move(preview_);
        size_t depth = depth_;
        int field = field_;
        depth_ = wrongAt_;
        field_ = wrongField_;
        if (!error) wrongValue(*p);
        depth_ = depth;
        field_ = field;
      }
      return true;
    }
    if (depth_ > 0) --depth_;
    if (depth_ == 2) field_ = kOther;
    return true;
  }

  FileList& list_;
  std::vector<std::pair<size_t, size_t>> hints_;
  size_t hint_ = 0;
  size_t depth_ = 0;                  // containers of the list entered: list, group, entry
  size_t skip_ = 0;                   // levels of a value being read over
  int field_ = kOther;                // the entry's field (its row) whose value comes next
  std::unique_ptr<Preview> preview_;  // of an offending container
  size_t wrongAt_ = 0;
  int wrongField_ = kOther;
};

}  // namespace

Result<FileList> parseFileList(std::string_view body) {
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
      static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF)
    body.remove_prefix(3);
  body = trimWhiteSpace(body);
  if (body.empty()) return FileList{};
  // Only one byte order mark is allowed, and only at the very start.
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
      static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF)
    return Error("check: bad JSON: unexpected byte order mark");
  FileList list;
  FileListReader reader(list, entryCounts(body));
  if (Error e = parseJsonSax(body, reader)) return Error::wrap("check: bad JSON: ", e);
  if (reader.error) return Error::wrap("check: bad JSON: ", reader.error);
  return list;
}

namespace {

// One record as both writers put it: every field, in the table's order.
void appendRecord(std::string& out, const FileMetadata& f, Escapes escapes) {
  out += '{';
  for (const RecordField& field : kRecordFields) {
    if (&field != kRecordFields) out += ',';
    out += '"';
    out += field.key;
    out += "\":";
    field.write(out, f, escapes);
  }
  out += '}';
}

}  // namespace

std::string packageRequestBody(const std::vector<FileMetadata>& files) {
  std::string out = "[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) out += ',';
    appendRecord(out, files[i], Escapes::go);
  }
  out += ']';
  return out;
}

std::string fileListBody(const FileList& list) {
  std::string out = "[";
  for (size_t g = 0; g < list.size(); ++g) {
    if (g) out += ',';
    out += '[';
    for (size_t i = 0; i < list[g].size(); ++i) {
      if (i) out += ',';
      appendRecord(out, list[g][i], Escapes::minimal);
    }
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace vorn
