// The built-in Unicode tables against ICU, over every scalar value: ICU is
// only a test dependency, the launcher carries its own small tables.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "core/base/text.h"

namespace vorn {
namespace {

bool scalar(UChar32 c) { return c < 0xD800 || c > 0xDFFF; }

TEST(TextAgainstIcu, SimpleFoldingOfEveryCodePoint) {
  int folding = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; c++) {
    if (!scalar(c)) continue;
    UChar32 want = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    folding += want != c;
    ASSERT_EQ(static_cast<UChar32>(simpleFold(static_cast<char32_t>(c))), want)
        << "U+" << std::hex << c;
  }
  // The table is of Unicode 15.0; a newer ICU with more foldings fails above.
  EXPECT_GT(folding, 1400);
}

TEST(TextAgainstIcu, WhiteSpaceOfEveryCodePoint) {
  for (UChar32 c = 0; c <= 0x10FFFF; c++) {
    if (!scalar(c)) continue;
    ASSERT_EQ(isWhiteSpace(static_cast<char32_t>(c)), u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0)
        << "U+" << std::hex << c;
  }
}

}  // namespace
}  // namespace vorn
