// The bounded JSON readers for documents from outside: a syntax check with a
// depth limit and a token reader that decoders drive value by value.
#include "core/base/json.h"

#include <cstdint>
#include <cstring>

#include "core/base/text.h"

namespace vorn {

namespace json_detail {

// Turns JSON text into tokens that a caller pulls one at a time, without recursion. next() skips
// white space and lets need_, which says what the grammar allows at this point, choose the reader;
// that reader consumes its token and sets need_ for the following call. stack_ holds one bracket
// per open container and decides which closers and separators fit. The first failure is kept in
// error_ and ends the reading. withGoDecoding stands apart: it rewrites text for the nlohmann
// parser by the same replacement rules that readString applies while decoding.
std::string depthError() {
  return "exceeded max depth: the document nests deeper than " + std::to_string(kMaxJsonDepth) +
         " levels";
}

}  // namespace json_detail

// Pulls tokens until the end or the first error, so nothing is built but each string is still
// decoded. Bad UTF-8 and lone surrogate escapes inside strings pass, because the reader replaces
// them instead of failing.
bool isValidJson(std::string_view text) {
  JsonReader r(text, /*firstValueOnly=*/false);
  for (;;) {
    JsonReader::Token t = r.next();
    if (t == JsonReader::Token::end) return true;
    if (t == JsonReader::Token::error) return false;
  }
}

JsonReader::JsonReader(std::string_view text, bool firstValueOnly)
    : in_(text), firstValueOnly_(firstValueOnly) {}

JsonReader::Token JsonReader::fail(const std::string& what) {
  // Only the first error is kept. The byte position is one-based, and a position at the end of the
  // input is reported as truncation instead.
  if (!error_) {
    error_ = Error(pos_ < in_.size() ? what + " at byte " + std::to_string(pos_ + 1)
                                     : what + " (unexpected end of JSON input)");
  }
  need_ = Need::done;
  return Token::error;
}

void JsonReader::skipSpace() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

JsonReader::Token JsonReader::next() {
  if (error_) return Token::error;
  skipSpace();
  switch (need_) {
    case Need::done:
      break;
    case Need::afterValue:
      return readAfterValue();
    case Need::keyOrEndObject:
    case Need::key:
      return readKey();
    case Need::value:
    case Need::valueOrEndArray:
      return readValue();
  }
  return Token::end;
}

// What may follow a value: the end of the document, a comma and the next
// member, or the end of its container.
JsonReader::Token JsonReader::readAfterValue() {
  // With no container open, the top-level value is complete. next() has already skipped white
  // space, so a byte left here is real trailing content, which only firstValueOnly_ tolerates.
  if (stack_.empty()) {
    need_ = Need::done;
    if (!firstValueOnly_ && pos_ < in_.size())
      return fail("invalid character after top-level value");
    return Token::end;
  }
  if (pos_ >= in_.size()) return fail("syntax error");
  char c = in_[pos_];
  if (c == ',') {
    ++pos_;
    // After a comma a closer is no longer allowed, hence key or value and not the variants that
    // accept an end: {"a":1,} fails in readKey and [1,] in readValue.
    need_ = stack_.back() == '{' ? Need::key : Need::value;
    skipSpace();
    return need_ == Need::key ? readKey() : readValue();
  }
  // need_ stays afterValue when a container closes, since the closed container is itself a
  // finished value of its parent.
  if (c == '}' && stack_.back() == '{') {
    ++pos_;
    stack_.pop_back();
    return Token::endObject;
  }
  if (c == ']' && stack_.back() == '[') {
    ++pos_;
    stack_.pop_back();
    return Token::endArray;
  }
  return fail(std::string("invalid character after ") +
              (stack_.back() == '{' ? "object key:value pair" : "array element"));
}

// An object's key and its colon, or the end of an empty object.
JsonReader::Token JsonReader::readKey() {
  if (pos_ >= in_.size()) return fail("syntax error");
  if (need_ == Need::keyOrEndObject && in_[pos_] == '}') {
    ++pos_;
    stack_.pop_back();
    need_ = Need::afterValue;
    return Token::endObject;
  }
  if (in_[pos_] != '"') return fail("invalid character looking for beginning of object key");
  // The key token is handed out only once its colon is consumed, so a missing colon is reported in
  // place of the key, and the next call starts directly at the value.
  Token t = readString(Token::key);
  if (t == Token::error) return t;
  skipSpace();
  if (pos_ >= in_.size() || in_[pos_] != ':') return fail("invalid character after object key");
  ++pos_;
  need_ = Need::value;
  return t;
}

// The first token of a value, or the end of an empty array.
JsonReader::Token JsonReader::readValue() {
  if (pos_ >= in_.size()) return fail("syntax error");
  char c = in_[pos_];
  if (need_ == Need::valueOrEndArray && c == ']') {
    ++pos_;
    stack_.pop_back();
    need_ = Need::afterValue;
    return Token::endArray;
  }
  switch (c) {
    case '{':
    case '[':
      // Checked before the push, so exactly kMaxJsonDepth containers may be open and the next
      // opening bracket fails.
      if (stack_.size() >= kMaxJsonDepth) return fail(json_detail::depthError());
      ++pos_;
      stack_.push_back(c);
      need_ = c == '{' ? Need::keyOrEndObject : Need::valueOrEndArray;
      return c == '{' ? Token::beginObject : Token::beginArray;
    case '"':
      // Set before the call because readString touches need_ only through fail(), whose done must
      // stand.
      need_ = Need::afterValue;
      return readString(Token::string);
    case 't':
      return readLiteral("true", Token::boolean, true);
    case 'f':
      return readLiteral("false", Token::boolean, false);
    case 'n':
      return readLiteral("null", Token::null, false);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
      return fail("invalid character looking for beginning of value");
  }
}

// A scalar is already consumed when its token arrives, so only containers need work. After a begin
// token the stack includes that container: for the outer array of [1,[2]] level is 1, the inner
// one raises the size to 2 and back, and the loop ends when the outer bracket brings it to 0.
// Passing a key skips nothing of the value behind it.
bool JsonReader::skip(Token first) {
  if (first == Token::error) return false;
  if (first != Token::beginObject && first != Token::beginArray) return true;
  const std::size_t level = stack_.size();
  while (stack_.size() >= level) {
    if (next() == Token::error) return false;
  }
  return true;
}

JsonReader::Token JsonReader::readLiteral(std::string_view word, Token kind, bool value) {
  // Only the word's own bytes are compared. In "truex" the literal is accepted and the x is left
  // for readAfterValue to judge.
  if (in_.substr(pos_, word.size()) != word) return fail("invalid literal");
  pos_ += word.size();
  boolean_ = value;
  need_ = Need::afterValue;
  return kind;
}

JsonReader::Token JsonReader::readNumber() {
  const std::size_t start = pos_;
  auto digit = [&] { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
  if (in_[pos_] == '-') ++pos_;
  if (!digit()) return fail("invalid character in numeric literal");
  // A leading zero stands alone: 01 yields the number 0, and the 1 is then refused as a character
  // that cannot follow a value.
  if (in_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit()) ++pos_;
  }
  if (pos_ < in_.size() && in_[pos_] == '.') {
    ++pos_;
    if (!digit()) return fail("invalid character after decimal point in numeric literal");
    while (digit()) ++pos_;
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (!digit()) return fail("invalid character in exponent of numeric literal");
    while (digit()) ++pos_;
  }
  text_.assign(in_.substr(start, pos_ - start));
  need_ = Need::afterValue;
  return Token::number;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i], or -1.
long hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Expects a code point that is no surrogate; readString replaces those first. Example: 0x20AC
// takes the three-byte branch and gives E2 82 AC.
void appendUTF8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isHighSurrogate(long u) { return u >= 0xD800 && u < 0xDC00; }
bool isLowSurrogate(long u) { return u >= 0xDC00 && u < 0xE000; }

}  // namespace

namespace json_detail {

std::optional<std::string> withGoDecoding(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this is in out already
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    // The copy is started at the first replacement, so unchanged text costs no allocation. From
    // then on, copied marks how far the source has been taken over, and replacements must come in
    // ascending order.
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, at - copied));
    out->append(with);
    copied = at + length;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of plain ASCII without a backslash, eight bytes at a time.
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    std::uint64_t word;
    if (i + 8 <= n) {
      std::memcpy(&word, text.data() + i, 8);
      // A backslash byte becomes zero here, and the subtraction below then sets its high bit;
      // non-ASCII bytes have theirs set already. Only whether the whole word is clear matters, so
      // byte order plays no part.
      const std::uint64_t backslashes = word ^ (kOnes * '\\');
      if (((word | ((backslashes - kOnes) & ~backslashes)) & kHighs) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 && c != '\\') {
      ++i;
    } else if (c == '\\') {
      if (i + 1 < n && text[i + 1] == 'u') {
        const long u = hex4(text, i + 2);
        if (isHighSurrogate(u) && i + 7 < n && text[i + 6] == '\\' && text[i + 7] == 'u' &&
            isLowSurrogate(hex4(text, i + 8))) {
          // A complete pair is two escapes of six characters, kept as it is for the parser to
          // combine.
          i += 12;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
          // Only this escape is replaced. If a high surrogate is followed by some other escape,
          // that one is examined on the next round.
          replace(i, 6, "\\ufffd");
          i += 6;
        } else {
          i += 2;
        }
      } else {
        i += 2;  // any other escape, or a backslash the parser refuses itself
      }
    } else if (const std::size_t length = utf8Length(text.substr(i, 4)); length > 0) {
      i += length;
    } else {
      replace(i, 1, "\xEF\xBF\xBD");
      ++i;
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace json_detail

JsonReader::Token JsonReader::readString(Token kind) {
  ++pos_;  // the opening quote
  // The buffer is shared by keys, strings and numbers, so a caller must copy text() before reading
  // on.
  text_.clear();
  for (;;) {
    if (pos_ >= in_.size()) return fail("unexpected end of string");
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      return kind;
    }
    if (c < 0x20) return fail("invalid character in string literal");
    if (c == '\\') {
      if (pos_ + 1 >= in_.size()) return fail("unexpected end of string");
      char e = in_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          text_ += e;
          break;
        case 'b':
          text_ += '\b';
          break;
        case 'f':
          text_ += '\f';
          break;
        case 'n':
          text_ += '\n';
          break;
        case 'r':
          text_ += '\r';
          break;
        case 't':
          text_ += '\t';
          break;
        case 'u': {
          long u = hex4(in_, pos_);
          if (u < 0) return fail("invalid character in \\u hexadecimal character escape");
          pos_ += 4;
          unsigned long cp = static_cast<unsigned long>(u);
          if (isHighSurrogate(u) || isLowSurrogate(u)) {
            // A pair makes one character; anything else stands for U+FFFD.
            long low = -1;
            if (isHighSurrogate(u) && pos_ + 1 < in_.size() && in_[pos_] == '\\' &&
                in_[pos_ + 1] == 'u')
              low = hex4(in_, pos_ + 2);
            if (isLowSurrogate(low)) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
              pos_ += 6;
            } else {
              // pos_ stays behind the first escape only, so whatever follows is decoded in its own
              // right.
              cp = 0xFFFD;
            }
          }
          appendUTF8(text_, cp);
          break;
        }
        default:
          // Steps back so that the reported position is that of the character after the backslash.
          pos_ -= 1;
          return fail("invalid character in string escape code");
      }
      continue;
    }
    if (c < 0x80) {
      // A run of plain ASCII at once.
      std::size_t end = pos_ + 1;
      while (end < in_.size()) {
        unsigned char d = static_cast<unsigned char>(in_[end]);
        if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
        ++end;
      }
      text_.append(in_.data() + pos_, end - pos_);
      pos_ = end;
      continue;
    }
    std::size_t n = utf8Length(in_.substr(pos_));
    if (n == 0) {
      text_ += "\xEF\xBF\xBD";
      // Each undecodable byte gets its own U+FFFD, and the scan resumes at the very next byte.
      n = 1;
    } else {
      text_.append(in_.data() + pos_, n);
    }
    pos_ += n;
  }
}

}  // namespace vorn
