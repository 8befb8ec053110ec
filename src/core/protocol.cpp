/*
 * Handles three exchanges with the server: a version check judged by its status code alone, the
 * download of the file list, and the JSON body of a package request. fetchFileList collects the
 * whole answer and passes it to parseFileList, which strips the byte order mark and outer white
 * space, parses the JSON and lets decodeFileList turn it into groups of entries. The first value
 * of a wrong type ends the decoding with an error, and no partial list is returned. In the other
 * direction packageRequestBody writes its JSON by hand through appendString, which replaces bytes
 * that are not valid UTF-8. Nothing is kept between calls.
 */
#include "core/protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/json.h"

namespace vorn {

namespace {

// The most bytes checkVersion reads from an answer before it gives up on draining it.
constexpr size_t kVersionBodyLimit = 65536;

// Byte length of a white-space character (as Unicode defines it) that starts
// at s[i], 0 when there is none.
size_t spaceAt(std::string_view s, size_t i) {
  // Positions past the end read as 0, which matches none of the tests below, so a sequence cut off
  // at the end of the text counts as no white space.
  auto u = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = u(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  if (c == 0xE1 && u(1) == 0x9A && u(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && u(1) == 0x80 &&
      ((u(2) >= 0x80 && u(2) <= 0x8A) || u(2) == 0xA8 || u(2) == 0xA9 || u(2) == 0xAF))
    return 3;                                               // U+2000-200A, 2028, 2029, 202F
  if (c == 0xE2 && u(1) == 0x81 && u(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && u(1) == 0x80 && u(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t n = spaceAt(s, 0);
    if (!n) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = 0;
    // From the back it is not known where the last character starts, so lengths 1 to 3 are tried,
    // and the match must fill exactly the k bytes left. For text ending in E2 80 89, k = 1 and 2
    // land on continuation bytes and give 0, and k = 3 finds the space. The A0 that ends C3 A0 is
    // likewise not mistaken for one.
    for (size_t k = 1; k <= 3 && k <= s.size(); ++k) {
      if (spaceAt(s, s.size() - k) == k) {
        n = k;
        break;
      }
    }
    if (!n) break;
    s.remove_suffix(n);
  }
  return s;
}

// Keys match without regard to case, with the two characters whose simple
// case folding leads back into ASCII (long s, Kelvin sign) taken as s and k.
std::string foldKey(const std::string& key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xC5 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0xBF) {
      // C5 BF is the long s, so a "size" spelled with it still matches; the extra step on i passes
      // its second byte.
      out += 's';
      i += 1;
    } else if (c == 0xE2 && i + 2 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0x84 &&
               static_cast<unsigned char>(key[i + 2]) == 0xAA) {
      out += 'k';
      i += 2;
    } else {
      // Other bytes are copied as they are, so the rest of Unicode is compared without case
      // folding.
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Position of an entry, counted from 0 and printed from 1: {0, 2} reads " (group 1, entry 3)".
struct Where {
  size_t group, entry;
  std::string at() const {
    return " (group " + std::to_string(group + 1) + ", entry " + std::to_string(entry + 1) + ")";
  }
};

Error typeError(const Json& v, const char* field, const char* want, const Where& w) {
  std::string shown = v.dump();
  // Keeps a long or deeply nested value from filling the message: 50 bytes are shown as the first
  // 40 and three dots.
  if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  return Error("cannot read " + shown + " as \"" + field + "\", " + want + w.at());
}

// A null leaves out untouched, so the field keeps the value it had.
Error readText(const Json& v, std::string& out, const char* field, const Where& w) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return typeError(v, field, "a text", w);
  out = v.get_ref<const std::string&>();
  return Error();
}

// A null entry leaves f at its defaults, and keys not named here are ignored. On an error f may
// already be partly filled; decodeFileList then drops the whole list.
Error readEntry(const Json& v, FileMetadata& f, const Where& w) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return typeError(v, "entry", "an object", w);
  for (auto it = v.begin(); it != v.end(); ++it) {
    // "Name" and "name" are separate keys to the parser but the same field here. Both are applied,
    // and the one visited later wins unless it is null.
    const std::string key = foldKey(it.key());
    const Json& x = it.value();
    if (key == "name") {
      if (Error e = readText(x, f.Name, "name", w)) return e;
    } else if (key == "repeat") {
      if (Error e = readText(x, f.Repeat, "repeat", w)) return e;
    } else if (key == "size") {
      if (x.is_null()) continue;
      // The unsigned test has to come first, because is_number_integer is true for unsigned values
      // too and would let one above the signed range reach the int64_t conversion.
      // 9223372036854775807 passes, one more is refused.
      if (x.is_number_unsigned()) {
        uint64_t u = x.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          return typeError(x, "size", "a signed 64-bit whole number", w);
        f.Size = static_cast<int64_t>(u);
      } else if (x.is_number_integer()) {
        f.Size = x.get<int64_t>();
      } else {
        // Reached by numbers such as 1.5 or 1e3, which the parser holds as floating point, and by
        // values that are no numbers.
        return typeError(x, "size", "a signed 64-bit whole number", w);
      }
    } else if (key == "hash") {
      if (x.is_null()) continue;
      // Stays false for anything that is not a whole number, so one check below covers wrong
      // types, negative values and values above 4294967295.
      bool fits = false;
      uint64_t u = 0;
      if (x.is_number_unsigned()) {
        u = x.get<uint64_t>();
        fits = u <= 0xFFFFFFFFu;
      } else if (x.is_number_integer()) {
        int64_t s = x.get<int64_t>();
        fits = s >= 0 && s <= 0xFFFFFFFFll;
        u = static_cast<uint64_t>(s);
      }
      if (!fits) return typeError(x, "hash", "an unsigned 32-bit whole number", w);
      f.Hash = static_cast<uint32_t>(u);
    }
  }
  return Error();
}

// A null document gives an empty list, and a null group becomes an empty group instead of being
// dropped, so the later groups keep their positions.
Result<FileList> decodeFileList(const Json& doc) {
  FileList list;
  if (doc.is_null()) return list;
  if (!doc.is_array()) return Error("the file list is not an array of groups");
  list.reserve(doc.size());
  for (size_t g = 0; g < doc.size(); ++g) {
    const Json& group = doc[g];
    FileGroup out;
    if (!group.is_null()) {
      if (!group.is_array())
        return Error("group " + std::to_string(g + 1) + " is not an array of files");
      // Sized up front so each entry is filled in place; a null entry still takes up its slot.
      out.resize(group.size());
      for (size_t i = 0; i < group.size(); ++i)
        if (Error e = readEntry(group[i], out[i], Where{g, i})) return e;
    }
    list.push_back(std::move(out));
  }
  return list;
}

void appendHex4(std::string& out, unsigned v) {
  // The result takes six characters and the terminator for values of up to four hex digits, which
  // all callers pass.
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", v);
  out += buf;
}

// Length of the valid UTF-8 sequence at s[i], 0 when it is not valid.
size_t utf8At(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned c = b(0);
  // The high bits of the first byte give the length: 110 means 2, 1110 means 3, 11110 means 4. A
  // continuation byte in first place gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  static const uint32_t minFor[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values beyond Unicode. C0 80, for example, decodes to
  // 0, which is below the 0x80 that a two-byte form must reach.
  if (cp < minFor[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void appendString(std::string& out, std::string_view s) {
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
          appendHex4(out, c);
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
    size_t n = utf8At(s, i);
    if (n == 0) {
      out += "\\ufffd";  // a byte that is not UTF-8
      // Only one byte is passed, so the next one is examined afresh: a cut-off E2 80 gives two
      // replacements, and valid text after a bad byte is kept.
      ++i;
      continue;
    }
    // Line and paragraph separators break JavaScript string literals.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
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

}  // namespace

Error checkVersion(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
                   const std::string& machineId) {
  auto resp = client.get(ctx, serverURL + "/version/" + machineId + "/" + kLauncherVersion);
  if (!resp) return resp.error();
  // The answer's content is never looked at; reading a little of it lets a
  // short answer end cleanly so its connection can serve the next request.
  char buf[16384];
  size_t total = 0;
  while (total < kVersionBodyLimit) {
    // The smaller of the two limits stops the total at exactly kVersionBodyLimit, at the earliest
    // after four full buffers of 16384 bytes.
    auto n = (*resp)->read(buf, std::min(sizeof buf, kVersionBodyLimit - total));
    // A failed read just ends the draining, since the status below decides the result.
    if (!n || *n == 0) break;
    total += *n;
  }
  int code = (*resp)->status();
  if (code < 200 || code > 299) return Error("version check: HTTP " + std::to_string(code));
  return Error();
}

Result<FileList> fetchFileList(const ContextPtr& ctx, HttpClient& client,
                               const std::string& serverURL) {
  auto resp = client.get(ctx, serverURL + "/check");
  if (!resp) return resp.error();
  // Checked before the body is read, so an error page is never parsed as a list.
  int code = (*resp)->status();
  if (code < 200 || code > 299) return Error("check: HTTP " + std::to_string(code));
  std::string body;
  std::string buf(262144, '\0');
  for (;;) {
    auto n = (*resp)->read(buf.data(), buf.size());
    // Unlike in checkVersion, a failed read is an error here, because the text received so far may
    // be only part of the list.
    if (!n) return n.error();
    if (*n == 0) break;
    body.append(buf.data(), *n);
  }
  return parseFileList(body);
}

Result<FileList> parseFileList(std::string_view body) {
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
      static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF)
    body.remove_prefix(3);
  body = trimSpace(body);
  // A blank answer means an empty list, just as a JSON null does.
  if (body.empty()) return FileList{};
  // Only one byte order mark is allowed, and only at the very start.
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
      static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF)
    return Error("check: bad JSON: unexpected byte order mark");
  Json doc;
  // The parser reports bad text by throwing; the exception is turned into an Error here so that
  // callers have one kind of failure to handle.
  try {
    doc = Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    return Error::wrap("check: bad JSON: ", Error(e.what()));
  }
  auto list = decodeFileList(doc);
  if (!list) return Error::wrap("check: bad JSON: ", list.error());
  return list;
}

std::string packageRequestBody(const std::vector<FileMetadata>& files) {
  std::string out = "[";
  for (size_t i = 0; i < files.size(); ++i) {
    const FileMetadata& f = files[i];
    if (i) out += ',';
    out += "{\"name\":";
    appendString(out, f.Name);
    out += ",\"size\":" + std::to_string(f.Size);
    out += ",\"hash\":" + std::to_string(f.Hash);
    out += ",\"repeat\":";
    appendString(out, f.Repeat);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace vorn
