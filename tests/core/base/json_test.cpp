/*
 * Pins down which texts count as well-formed JSON, how escapes and broken bytes come out of
 * strings, and how a caller walks a document. isValidJson judges a complete text, while JsonReader
 * hands out one token per next() and text() gives the content of the latest one.
 */
#include "core/base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

// Arrays inside each other, so nest(2) is "[[]]". It probes the depth limit from both sides: 10000
// levels pass and 10001 do not.
std::string nest(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The reader accepts exactly the JSON grammar (as Go's scanner does).
TEST(JsonReader, Grammar) {
  struct {
    std::string text;
    bool valid;
  } cases[] = {
      {" [] ", true},
      {"\t\r\n{\"a\" : [1, -0, 0.5, 1e5, 1E-5, -1.5e+300, true, false, null, \"\"]}\n", true},
      {"1e999", true},  // the reader keeps numbers as written
      {R"("\"\\\/\b\f\n\r\t\u00e9\ud800")", true},
      {nest(10000), true},
      {"", false},
      {"   ", false},
      {nest(10001), false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{1:1}", false},
      {"[01]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[1e]", false},
      {"[-]", false},
      {"[+1]", false},
      {"[tru]", false},
      {"[nul]", false},
      {"[\"a]", false},
      {"[\"\\x\"]", false},
      {"[\"\\u12\"]", false},
      {"[\"\x01\"]", false},
      {"[] []", false},
      {"[]x", false},
      {"\xEF\xBB\xBF[]", false},
      {"[", false},
      {"[1", false},
      {"{\"a\":", false},
      {"]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidJson(c.text), c.valid) << c.text.substr(0, 40);
}

// Strings read as Go reads them; whatever follows the first value may be ignored.
TEST(JsonReader, StringsAndFirstValue) {
  struct {
    std::string text, want;
  } cases[] = {
      {R"("a\u00e9\ud83d\ude00")", "a\u00e9\U0001F600"},
      {R"("\ud800")", "\uFFFD"},
      {R"("\udc00\ud800x")", "\uFFFD\uFFFDx"},
      {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {"\"\xff\xe0\x80 \xF0\x9F\x98\x80\"", "\uFFFD\uFFFD\uFFFD \U0001F600"},
      {"\"\xED\xA0\x80\"", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is no UTF-8
  };
  for (const auto& c : cases) {
    JsonReader r(c.text, false);
    ASSERT_EQ(r.next(), JsonReader::Token::string) << c.text;
    EXPECT_EQ(r.text(), c.want) << c.text;
    EXPECT_EQ(r.next(), JsonReader::Token::end) << c.text;
  }
  JsonReader r("{\"a\":[1,{\"b\":2}],\"c\":3} garbage [", true);
  ASSERT_EQ(r.next(), JsonReader::Token::beginObject);
  ASSERT_EQ(r.next(), JsonReader::Token::key);
  // skip() is given the token just read and consumes the rest of that value. Here it swallows the
  // array with its inner object, so the next key is "c" and not "b".
  ASSERT_TRUE(r.skip(r.next()));
  ASSERT_EQ(r.next(), JsonReader::Token::key);
  EXPECT_EQ(r.text(), "c");
  ASSERT_EQ(r.next(), JsonReader::Token::number);
  EXPECT_EQ(r.text(), "3");
  EXPECT_EQ(r.next(), JsonReader::Token::endObject);
  // The reader was built with true, so it reports the end although more text follows.
  EXPECT_EQ(r.next(), JsonReader::Token::end);
}

}  // namespace
}  // namespace vorn
