// Locale-free text helpers: ASCII lower-casing, key matching, UTF-8 lengths
// and number formatting.
#include "core/base/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

namespace vorn {

namespace {

// Simple case folding (the C and S mappings of Unicode 15.0) as runs: every
// code point lo, lo+stride, ... up to hi folds to itself plus delta; the code
// points a stride of 2 skips have no folding.
struct FoldRun {
  // Both ends belong to the run; a single code point has lo equal to hi.
  char32_t lo, hi;
  // Signed, since some foldings go down: U+0178 is 376, and 376 - 121 gives 255, U+00FF.
  int32_t delta;
  // 1 or 2. It must not be 0, because simpleFold divides by it.
  uint8_t stride;
};
// The runs must stay sorted by lo and must not overlap, because simpleFold finds its run by binary
// search and looks at that one alone. Neighbours may share a target: U+01C4 plus 2 and U+01C5 plus
// 1 both give U+01C6.
constexpr FoldRun kFoldRuns[] = {
    {0x0041, 0x005A, 32, 1},     {0x00B5, 0x00B5, 775, 1},    {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},     {0x0100, 0x012E, 1, 2},      {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},      {0x014A, 0x0176, 1, 2},      {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},      {0x017F, 0x017F, -268, 1},   {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2},      {0x0186, 0x0186, 206, 1},    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1},    {0x018B, 0x018B, 1, 1},      {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1},    {0x0190, 0x0190, 203, 1},    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1},    {0x0194, 0x0194, 207, 1},    {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1},    {0x0198, 0x0198, 1, 1},      {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1},    {0x019F, 0x019F, 214, 1},    {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1},    {0x01A7, 0x01A7, 1, 1},      {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 218, 1},    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1},    {0x01B3, 0x01B5, 1, 2},      {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},      {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 2, 1},      {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1},      {0x01CB, 0x01DB, 1, 2},      {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1},      {0x01F2, 0x01F4, 1, 2},      {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1},    {0x01F8, 0x021E, 1, 2},      {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2},      {0x023A, 0x023A, 10795, 1},  {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1},   {0x023E, 0x023E, 10792, 1},  {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1},   {0x0244, 0x0244, 69, 1},     {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2},      {0x0345, 0x0345, 116, 1},    {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 116, 1},    {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},     {0x038C, 0x038C, 64, 1},     {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},     {0x03A3, 0x03AB, 32, 1},     {0x03C2, 0x03C2, 1, 1},
    {0x03CF, 0x03CF, 8, 1},      {0x03D0, 0x03D0, -30, 1},    {0x03D1, 0x03D1, -25, 1},
    {0x03D5, 0x03D5, -15, 1},    {0x03D6, 0x03D6, -22, 1},    {0x03D8, 0x03EE, 1, 2},
    {0x03F0, 0x03F0, -54, 1},    {0x03F1, 0x03F1, -48, 1},    {0x03F4, 0x03F4, -60, 1},
    {0x03F5, 0x03F5, -64, 1},    {0x03F7, 0x03F7, 1, 1},      {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, -130, 1},   {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},     {0x0460, 0x0480, 1, 2},      {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1},     {0x04C1, 0x04CD, 1, 2},      {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1},     {0x10A0, 0x10C5, 7264, 1},   {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1},   {0x13F8, 0x13FD, -8, 1},     {0x1C80, 0x1C80, -6222, 1},
    {0x1C81, 0x1C81, -6221, 1},  {0x1C82, 0x1C82, -6212, 1},  {0x1C83, 0x1C84, -6210, 1},
    {0x1C85, 0x1C85, -6211, 1},  {0x1C86, 0x1C86, -6204, 1},  {0x1C87, 0x1C87, -6180, 1},
    {0x1C88, 0x1C88, 35267, 1},  {0x1C90, 0x1CBA, -3008, 1},  {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2},      {0x1E9B, 0x1E9B, -58, 1},    {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2},      {0x1F08, 0x1F0F, -8, 1},     {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1},     {0x1F38, 0x1F3F, -8, 1},     {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F5F, -8, 2},     {0x1F68, 0x1F6F, -8, 1},     {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1},     {0x1FA8, 0x1FAF, -8, 1},     {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},    {0x1FBC, 0x1FBC, -9, 1},     {0x1FBE, 0x1FBE, -7173, 1},
    {0x1FC8, 0x1FCB, -86, 1},    {0x1FCC, 0x1FCC, -9, 1},     {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1},   {0x1FE8, 0x1FE9, -8, 1},     {0x1FEA, 0x1FEB, -112, 1},
    {0x1FEC, 0x1FEC, -7, 1},     {0x1FF8, 0x1FF9, -128, 1},   {0x1FFA, 0x1FFB, -126, 1},
    {0x1FFC, 0x1FFC, -9, 1},     {0x2126, 0x2126, -7517, 1},  {0x212A, 0x212A, -8383, 1},
    {0x212B, 0x212B, -8262, 1},  {0x2132, 0x2132, 28, 1},     {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 26, 1},     {0x2C00, 0x2C2F, 48, 1},
    {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, -10743, 1}, {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1}, {0x2C67, 0x2C6B, 1, 2},      {0x2C6D, 0x2C6D, -10780, 1},
    {0x2C6E, 0x2C6E, -10749, 1}, {0x2C6F, 0x2C6F, -10783, 1}, {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, -10815, 1},
    {0x2C80, 0x2CE2, 1, 2},      {0x2CEB, 0x2CED, 1, 2},      {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 1, 2},      {0xA680, 0xA69A, 1, 2},      {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2},      {0xA779, 0xA77B, 1, 2},      {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2},      {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2},      {0xA796, 0xA7A8, 1, 2},      {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1}, {0xA7AC, 0xA7AC, -42315, 1}, {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1}, {0xA7B0, 0xA7B0, -42258, 1}, {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1}, {0xA7B3, 0xA7B3, 928, 1},    {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1},    {0xA7C5, 0xA7C5, -42307, 1}, {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2},      {0xA7D0, 0xA7D0, 1, 1},      {0xA7D6, 0xA7D8, 1, 2},
    {0xA7F5, 0xA7F5, 1, 1},      {0xAB70, 0xABBF, -38864, 1}, {0xFF21, 0xFF3A, 32, 1},
    {0x10400, 0x10427, 40, 1},   {0x104B0, 0x104D3, 40, 1},   {0x10570, 0x1057A, 39, 1},
    {0x1057C, 0x1058A, 39, 1},   {0x1058C, 0x10592, 39, 1},   {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1},   {0x118A0, 0x118BF, 32, 1},   {0x16E40, 0x16E5F, 32, 1},
    {0x1E900, 0x1E921, 34, 1},
};

}  // namespace

// Decodes the code point that starts at byte i, which must be below s.size(): the first byte is
// read without a check. Only well-formed UTF-8 is valid, so no code point is accepted in more than
// one spelling.
Utf8Rune decodeUtf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  std::size_t n = s.size() - i;
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  // Tests that byte k exists before reading it, so a sequence cut off by the end of s is rejected
  // without reading past it. lo and hi narrow the range where the lead byte demands it.
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < n && b(k) >= lo && b(k) <= hi;
  };
  // C0 and C1 are left out because they could only spell ASCII in two bytes. C3 A9 gives 3 << 6 |
  // 0x29, which is U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {char32_t((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2, true};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form of something shorter; after ED one
    // above 9F would be a surrogate (U+D800 to U+DFFF). E2 84 AA gives 0x2000 | 0x100 | 0x2A,
    // which is U+212A.
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2))
      return {char32_t((c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)), 3, true};
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    // After F0 the lower bound keeps out overlong forms of code points below U+10000; after F4 the
    // upper bound stops at U+10FFFF, the last code point.
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3))
      return {
          char32_t((c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F)), 4,
          true};
  }
  // A malformed sequence yields its first byte as cp with length 1, so a caller that steps by len
  // moves on and picks up again at the next byte. quoteText prints that byte as two hex digits.
  return {c0, 1, false};
}

std::size_t utf8Length(std::string_view s) {
  // Must come first, since decodeUtf8 reads a byte unconditionally. The result is 0 for empty and
  // for malformed text alike.
  if (s.empty()) return 0;
  Utf8Rune r = decodeUtf8(s, 0);
  return r.valid ? r.len : 0;
}

// Unicode 15.0.
bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, just past this range, is not white space; quoteText escapes it by a range of its
      // own.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into s and lives no longer than the text behind it. A malformed byte is not
// white space, so it ends the trimming on either side.
std::string_view trimWhiteSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    Utf8Rune r = decodeUtf8(s, start);
    if (!r.valid || !isWhiteSpace(r.cp)) break;
    start += r.len;
  }
  std::size_t end = s.size();
  // Text that is all white space has already brought start up to end, so this loop is skipped and
  // the result is empty.
  while (end > start) {
    // Back up to the lead byte of the last code point (at most 3 continuation bytes).
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
      lead--;
    // Decoding sees nothing past end, and the code point must finish exactly there. In "a "
    // followed by a stray 0x80, the search backs up to the space, whose length 1 stops short of
    // end, so nothing is trimmed.
    Utf8Rune r = decodeUtf8(s.substr(0, end), lead);
    if (!r.valid || lead + r.len != end || !isWhiteSpace(r.cp)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // With equal sizes, a prefix match covers the whole of both strings.
  return a.size() == b.size() && startsWithIgnoringAsciiCase(a, b);
}

bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  // Keeps s[i] in range below. An empty prefix matches everything.
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); i++)
    if (asciiLower(s[i]) != asciiLower(prefix[i])) return false;
  return true;
}

// Compares a key with want, ignoring ASCII case and also accepting the two characters outside
// ASCII that fold to ASCII letters: U+017F for s and U+212A for k. want must be in lower case,
// since only the key's side is lowered.
bool jsonKeyIs(std::string_view key, std::string_view want) {
  // The key has its own index, because one letter of want may take two or three bytes of it:
  // "size" spelled with U+017F is five bytes long and still matches.
  std::size_t k = 0;
  for (char w : want) {
    if (k >= key.size()) return false;
    unsigned char c = static_cast<unsigned char>(key[k]);
    // substr cuts short at the end of the key, so an incomplete sequence simply compares unequal.
    if (w == 's' && c == 0xC5 && key.substr(k, 2) == "\xC5\xBF") {
      k += 2;
    } else if (w == 'k' && c == 0xE2 && key.substr(k, 3) == "\xE2\x84\xAA") {
      k += 3;
    } else if (asciiLower(static_cast<char>(c)) == w) {
      k += 1;
    } else {
      return false;
    }
  }
  // Bytes left over mean a longer key: "names" does not match "name".
  return k == key.size();
}

char32_t simpleFold(char32_t c) {
  // Finds the first run that begins after c; the one before it is the only run that can hold c.
  auto it = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                             [](char32_t v, const FoldRun& r) { return v < r.lo; });
  // c lies below the first run (under U+0041), so there is no run before it to look at.
  if (it == std::begin(kFoldRuns)) return c;
  const FoldRun& r = *std::prev(it);
  // c may fall in a gap after the run or on a code point the stride skips. In the run from U+0100
  // with stride 2, U+0100 becomes U+0101, while U+0101 is at distance 1 and stays as it is.
  if (c > r.hi || (c - r.lo) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
}

// Compares code point by code point after folding, without building folded copies. Folding is one
// to one, so U+00DF matches U+1E9E but not "ss".
bool equalsBySimpleFolding(std::string_view a, std::string_view b) {
  // Each side has its own index because equal characters can differ in length: U+212A takes three
  // bytes and matches the single byte k.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Utf8Rune ra = decodeUtf8(a, i), rb = decodeUtf8(b, j);
    // Without this a stray byte E9 would equal a proper U+00E9, as both carry the cp 0xE9. Two
    // malformed bytes match only when they are the same byte, with no folding.
    if (ra.valid != rb.valid) return false;
    if (ra.valid ? simpleFold(ra.cp) != simpleFold(rb.cp) : ra.cp != rb.cp) return false;
    i += ra.len;
    j += rb.len;
  }
  // Both must be used up; otherwise one is only the beginning of the other.
  return i == a.size() && j == b.size();
}

// One digit after the point, and a point in every locale: 3.0 gives "3.0".
std::string fixed1(double v) {
  char buf[400];  // room for the largest double written out in full
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  if (r.ec != std::errc()) return "0.0";
  return std::string(buf, r.ptr);
}

}  // namespace vorn
