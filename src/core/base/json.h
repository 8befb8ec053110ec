// The project's JSON type and the two bounded readers for documents from
// outside. Keys of Json keep the order in which they are set, so records
// serialise with their fields in declaration order.
#pragma once

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vorn {
using Json = nlohmann::ordered_json;

// Documents from outside may nest this deep and no deeper, as Go's decoder
// (whose reading rules the protocol follows) allows.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// Runs nlohmann's SAX parser (which keeps its own stack, so no recursion on the
// input's size) over text with the handler, and stops it with an error when
// the nesting goes deeper than kMaxJsonDepth. The answer is the parser's own
// message for a malformed document, the depth error, or no error when the
// document was read to its end or the handler stopped the parse itself.
// strict: only white space may follow the value.
template <class Handler>
Error parseJsonSax(std::string_view text, Handler& handler, bool strict = true);

// Is text one well-formed JSON document within the depth limit?
bool isValidJson(std::string_view text);

// A pull reader of one JSON value with the decoding rules of Go's
// encoding/json: a string's invalid UTF-8 bytes and lone surrogate escapes
// read as U+FFFD, numbers are handed over as written (the caller decides what
// fits its field, so 1e999 is only wrong where a number is read), at most
// kMaxJsonDepth levels. It never recurses: decoders walk the value with next()
// and drop what they do not know with skip().
class JsonReader {
 public:
  enum class Token {
    null,
    boolean,
    number,
    string,
    key,  // an object's key; its value follows
    beginObject,
    endObject,
    beginArray,
    endArray,
    end,    // the value is complete
    error,  // see error(); every later call answers error too
  };

  // firstValueOnly: whatever follows the first value is ignored, as a stream
  // decoder does; otherwise only white space may follow it.
  JsonReader(std::string_view text, bool firstValueOnly);

  Token next();
  // After next() answered the first token of a value, skips the rest of that
  // value. Answers false on a syntax error.
  bool skip(Token first);

  // Text of the last string or key (decoded), or the number as written.
  const std::string& text() const { return text_; }
  bool boolean() const { return boolean_; }
  const Error& error() const { return error_; }
  std::size_t depth() const { return stack_.size(); }

 private:
  enum class Need { value, valueOrEndArray, keyOrEndObject, key, afterValue, done };
  Token fail(const std::string& what);
  Token readAfterValue();
  Token readKey();
  Token readValue();
  Token readString(Token kind);
  Token readNumber();
  Token readLiteral(std::string_view word, Token kind, bool value);
  void skipSpace();

  std::string_view in_;
  std::size_t pos_ = 0;
  bool firstValueOnly_;
  Need need_ = Need::value;
  std::vector<char> stack_;  // '{' or '[' per open container
  std::string text_;
  bool boolean_ = false;
  Error error_;
};

// ---- implementation of parseJsonSax ----

namespace json_detail {

std::string depthError();

// The text as Go's decoder reads it, for a parser that would refuse it: each
// byte that is not UTF-8 becomes U+FFFD, and so does each \u escape of a lone
// surrogate. Empty when the text needs no change, which is the usual case.
std::optional<std::string> withGoDecoding(std::string_view text);

template <class Handler>
class BoundedSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit BoundedSax(Handler& h) : h_(h) {}
  bool null() { return h_.null(); }
  bool boolean(bool v) { return h_.boolean(v); }
  bool number_integer(number_integer_t v) { return h_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return h_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return h_.number_float(v, s); }
  bool string(string_t& v) { return h_.string(v); }
  bool binary(binary_t& v) { return h_.binary(v); }
  bool key(string_t& v) { return h_.key(v); }
  bool start_object(std::size_t n) { return deeper() && h_.start_object(n); }
  bool end_object() { return --depth_, h_.end_object(); }
  bool start_array(std::size_t n) { return deeper() && h_.start_array(n); }
  bool end_array() { return --depth_, h_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    message = ex.what();
    return false;
  }

  std::string message;

 private:
  bool deeper() {
    if (++depth_ <= kMaxJsonDepth) return true;
    message = depthError();
    return false;
  }
  Handler& h_;
  std::size_t depth_ = 0;
};

}  // namespace json_detail

template <class Handler>
Error parseJsonSax(std::string_view text, Handler& handler, bool strict) {
  json_detail::BoundedSax<Handler> sax(handler);
  const std::optional<std::string> decoded = json_detail::withGoDecoding(text);
  if (decoded) text = *decoded;
  try {
    Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, strict);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  if (!sax.message.empty()) return Error(std::move(sax.message));
  return Error();
}

}  // namespace vorn
