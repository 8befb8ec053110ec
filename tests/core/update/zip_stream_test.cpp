// A package read front to back as it arrives, fed in pieces of every size
// and cut at every byte.
#include "core/update/zip_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/update/crc32.h"
#include "core/update/inflate.h"
#include "support/zip_writer.h"

namespace vorn {
namespace {

using Z = test::ZipWriter;

// Collects what the stream hands on; sizes tells the size asked for by name.
struct Collect : ZipStream::Sink {
  std::map<std::string, uint64_t> sizes;
  std::string refuse;                                     // a name begin() refuses
  std::vector<std::pair<std::string, std::string>> done;  // entries ended, with content
  std::string current;
  int begun = 0;

  Result<std::optional<uint64_t>> begin(const StreamEntry& e) override {
    begun++;
    current.clear();
    if (e.name == refuse) return Error("refused " + e.name);
    auto it = sizes.find(e.name);
    if (it == sizes.end()) return std::optional<uint64_t>();
    return std::optional<uint64_t>(it->second);
  }
  Error data(const unsigned char* p, size_t n) override {
    current.append(reinterpret_cast<const char*>(p), n);
    return {};
  }
  Error end(const StreamEntry& e, uint32_t crc) override {
    EXPECT_EQ(crc, crc32Update(0, current.data(), current.size())) << e.name;
    done.emplace_back(e.name, current);
    return {};
  }
};

struct Fed {
  Error fed;
  Result<std::vector<ZipEntry>> finished = Error("not finished");
};

Fed feedAll(Collect& sink, const std::string& zip, size_t piece, size_t upTo = std::string::npos) {
  ZipStream stream(sink);
  Fed r;
  const size_t end = std::min(upTo, zip.size());
  for (size_t at = 0; at < end && !r.fed; at += piece) {
    const size_t n = std::min(piece, end - at);
    r.fed = stream.feed(reinterpret_cast<const unsigned char*>(zip.data()) + at, n);
  }
  if (!r.fed) r.finished = stream.finish();
  return r;
}

const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 3000; i++) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
  return s;
}();

// Every way an entry can stream: header sizes, descriptors with and without
// their signature, stored and Deflate, empty files and folders.
Z mixed() {
  Z z;
  z.add({"stored.txt", "plain bytes", Z::kStored});
  z.add({"deflated.txt", kText, Z::kDeflate});
  z.add({"dir/", "", Z::kStored, Z::kUnix, 040755u << 16});
  z.add(
      {"dir/desc-deflate.txt", kText + "tail", Z::kDeflate, Z::kUnix, 0100644u << 16, false, true});
  z.add({"dir/desc-stored.bin", std::string(5000, '\x50'), Z::kStored, Z::kUnix, 0100644u << 16,
         false, true});
  z.add({"nosig.txt", "no signature before the descriptor", Z::kDeflate, Z::kUnix, 0100644u << 16,
         false, true, false});
  z.add({"empty.dat", "", Z::kStored});
  z.add({"empty-deflate.dat", "", Z::kDeflate, Z::kUnix, 0100644u << 16, false, true});
  return z;
}

std::map<std::string, uint64_t> mixedSizes() {
  return {{"dir/desc-stored.bin", 5000}, {"empty-deflate.dat", 0}};
}

TEST(ZipStream, HandsOnEveryEntryWhateverThePieces) {
  const std::string zip = mixed().bytes();
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, zip.size()}) {
    SCOPED_TRACE(piece);
    Collect sink;
    sink.sizes = mixedSizes();
    Fed r = feedAll(sink, zip, piece);
    ASSERT_FALSE(r.fed) << r.fed.text();
    ASSERT_TRUE(r.finished) << r.finished.error().text();
    ASSERT_EQ(sink.done.size(), 8u);
    EXPECT_EQ(sink.done[0], (std::pair<std::string, std::string>("stored.txt", "plain bytes")));
    EXPECT_EQ(sink.done[1].second, kText);
    EXPECT_EQ(sink.done[2].first, "dir/");
    EXPECT_EQ(sink.done[3].second, kText + "tail");
    EXPECT_EQ(sink.done[4].second, std::string(5000, '\x50'));
    EXPECT_EQ(sink.done[5].second, "no signature before the descriptor");
    EXPECT_EQ(sink.done[7], (std::pair<std::string, std::string>("empty-deflate.dat", "")));
    ASSERT_EQ(r.finished->size(), 8u);
    EXPECT_TRUE((*r.finished)[2].isDir);
  }
}

// The end of each entry's bytes (data and descriptor) in the package.
std::vector<size_t> entryEnds(const std::string& zip, size_t count) {
  // Each entry ends where the next local header or the directory begins.
  std::vector<size_t> starts;
  for (size_t i = 0; (i = zip.find("PK\x03\x04", i)) != std::string::npos; i += 4)
    starts.push_back(i);
  starts.resize(count);
  std::vector<size_t> ends(starts.begin() + 1, starts.end());
  ends.push_back(zip.find("PK\x01\x02"));
  return ends;
}

// Entries far larger than the stream's buffers, of every kind that streams
// (header sizes or a descriptor, with or without its signature, stored or
// Deflate, text or noise), fed in pieces of random sizes.
TEST(ZipStream, BigEntriesWhateverThePieces) {
  std::mt19937 random(11);
  std::string noise(700000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < 900000) text += kText;
  Z z;
  z.add({"text.txt", text, Z::kDeflate});
  z.add({"noise.bin", noise, Z::kDeflate});
  z.add({"desc-text.txt", text.substr(1000), Z::kDeflate, Z::kUnix, 0100644u << 16, false, true});
  z.add({"desc-nosig.bin", noise.substr(7), Z::kDeflate, Z::kUnix, 0100644u << 16, false, true,
         false});
  z.add({"stored.bin", noise.substr(3), Z::kStored});
  z.add({"desc-stored.bin", noise.substr(5), Z::kStored, Z::kUnix, 0100644u << 16, false, true});
  const std::string zip = z.bytes();
  const std::vector<std::string> want = {
      text, noise, text.substr(1000), noise.substr(7), noise.substr(3), noise.substr(5)};
  for (int attempt = 0; attempt < 12; attempt++) {
    SCOPED_TRACE(attempt);
    // Small pieces in some tries, large ones in others.
    const size_t largest = attempt % 3 == 0 ? 700 : attempt % 3 == 1 ? 9000 : 300000;
    Collect sink;
    sink.sizes = {{"desc-stored.bin", noise.size() - 5}};
    ZipStream stream(sink);
    Error fed;
    for (size_t at = 0; at < zip.size() && !fed;) {
      const size_t n =
          std::min(zip.size() - at, std::uniform_int_distribution<size_t>(1, largest)(random));
      fed = stream.feed(reinterpret_cast<const unsigned char*>(zip.data()) + at, n);
      at += n;
    }
    ASSERT_FALSE(fed) << fed.text();
    auto finished = stream.finish();
    ASSERT_TRUE(finished) << finished.error().text();
    ASSERT_EQ(sink.done.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_TRUE(sink.done[i].second == want[i]) << i;
  }
}

// A Deflate entry whose last piece of compressed bytes stands for a little
// more than the stream's output buffer (256 KiB): the decompressor may take
// all of it and still owe output, which it gives on a call without new
// input. Where the network splits the package decides whether that moment
// comes, so every split near it is tried.
TEST(ZipStream, DeflateThatOwesOutputAfterItsLastByteStillEnds) {
  constexpr size_t kOutputBuffer = 256 * 1024;
  const char* words[] = {"ember ", "frost ", "vale ", "spire ", "\n", "ore ", "ash ", "gate "};
  std::string text;
  for (uint32_t x = 1; text.size() < 320132;) {
    x = x * 1103515245u + 12345u;
    text += words[(x >> 16) % 8];
  }
  text.resize(320132);
  Z z;
  z.add({"t.txt", text, Z::kDeflate});
  z.add({"after.txt", "after", Z::kStored});
  const std::string zip = z.bytes();
  const auto* bytes = reinterpret_cast<const unsigned char*>(zip.data());
  const size_t dataStart = 30 + (bytes[26] | bytes[27] << 8) + (bytes[28] | bytes[29] << 8);
  const size_t dataEnd = entryEnds(zip, 2)[0];

  // The output that each prefix of the compressed bytes stands for.
  std::vector<size_t> outputAfter{0};
  auto inflater = newInflater();
  std::vector<unsigned char> out(text.size() + 1);
  size_t produced = 0;
  for (size_t at = dataStart; at < dataEnd;) {
    auto step = inflater->inflate(bytes + at, 1, out.data() + produced, out.size() - produced);
    ASSERT_TRUE(step);
    at += step->consumed;
    produced += step->produced;
    outputAfter.push_back(produced);
  }

  int tried = 0;
  for (size_t cut = 0; cut < outputAfter.size(); cut++) {
    const size_t owed = text.size() - outputAfter[cut];
    if (owed + 1000 < kOutputBuffer || owed > kOutputBuffer + 100) continue;
    SCOPED_TRACE(cut);
    tried++;
    Collect sink;
    ZipStream stream(sink);
    Error fed = stream.feed(bytes, dataStart + cut);
    if (!fed) fed = stream.feed(bytes + dataStart + cut, zip.size() - dataStart - cut);
    ASSERT_FALSE(fed) << fed.text();
    auto finished = stream.finish();
    ASSERT_TRUE(finished) << finished.error().text();
    ASSERT_EQ(sink.done.size(), 2u);
    ASSERT_EQ(sink.done[0].second, text);
  }
  EXPECT_GT(tried, 50);
}

TEST(ZipStream, CutAtAnyByteKeepsExactlyTheEntriesThatArrivedWhole) {
  const std::string zip = mixed().bytes();
  const std::vector<size_t> ends = entryEnds(zip, 8);
  for (size_t n = 0; n < zip.size(); n++) {
    Collect sink;
    sink.sizes = mixedSizes();
    Fed r = feedAll(sink, zip, 1000, n);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= n) whole++;
    ASSERT_EQ(sink.done.size(), whole) << "cut after " << n << " bytes";
    // Inside a header, data or the directory, or between entries: never complete.
    EXPECT_FALSE(r.finished) << n;
    EXPECT_FALSE(r.fed) << n << ": " << r.fed.text();
  }
}

TEST(ZipStream, RefusesWhatItCannotDelimitOrWhatDisagrees) {
  auto desc = [](std::string data, uint16_t method) {
    return Z()
        .add({"a.bin", std::move(data), method, Z::kUnix, 0100644u << 16, false, true})
        .add({"b.txt", "after", Z::kStored})
        .bytes();
  };
  struct Case {
    const char* what;
    std::string zip;
    std::map<std::string, uint64_t> sizes;
    const char* error;  // part of the error text
  };
  std::string badDescCrc = desc("stored content", Z::kStored);
  badDescCrc[badDescCrc.find("PK\x07\x08") + 4] ^= 1;
  std::string badDescSize = desc(kText, Z::kDeflate);
  badDescSize[badDescSize.find("PK\x07\x08") + 12] ^= 1;
  std::string centralCrc = Z().add({"a.bin", "abc", Z::kStored}).bytes();
  centralCrc[centralCrc.find("PK\x01\x02") + 16] ^= 1;
  std::string junk = Z().add({"a.bin", "abc", Z::kStored}).bytes();
  junk.insert(junk.find("PK\x01\x02"), "junk");
  std::string encrypted = Z().add({"a.bin", "abc", Z::kStored, Z::kUnix, 0, true}).bytes();
  const Case cases[] = {
      {"stored descriptor, size unknown", desc("x", Z::kStored), {}, "of no known size"},
      {"stored descriptor, other size asked",
       desc("stored content", Z::kStored),
       {{"a.bin", 5}},
       "its data descriptor says"},
      {"descriptor CRC-32 differs", badDescCrc, {{"a.bin", 14}}, "checksum error"},
      {"descriptor size differs", badDescSize, {}, "no data descriptor agrees"},
      {"central CRC-32 differs", centralCrc, {}, "disagrees with entry"},
      {"bytes before the directory", junk, {}, "no entry header"},
      {"encrypted", encrypted, {}, "encrypted"},
      {"bzip2", Z().add("a.bin", "abc", 12).bytes(), {}, "method 12"},
      {"not a zip", std::string(100, 'x'), {}, "no entry header"},
      {"deflate that never ends",
       desc(std::string(200000, 'q'), Z::kDeflate).substr(0, 60) + std::string(100, '\0'),
       {},
       "cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Collect sink;
    sink.sizes = c.sizes;
    Fed r = feedAll(sink, c.zip, 7);
    const Error& e = r.fed ? r.fed : r.finished.error();
    ASSERT_TRUE(e);
    EXPECT_NE(e.text().find(c.error), std::string::npos) << e.text();
    // An entry that disagrees with its header or descriptor is never
    // handed on as complete; one the directory disagrees with already was.
    const bool wholeBeforeTheDirectory = c.zip == centralCrc || c.zip == junk;
    EXPECT_EQ(!sink.done.empty() && sink.done[0].first == "a.bin", wholeBeforeTheDirectory);
  }

  // A name the receiver refuses ends the stream at that entry.
  Collect sink;
  sink.refuse = "deflated.txt";
  Fed r = feedAll(sink, mixed().bytes(), 4096);
  EXPECT_EQ(r.fed.text(), "refused deflated.txt");
  EXPECT_EQ(sink.done.size(), 1u);
}

TEST(ZipStream, EmptyPackageAndDirectoryCountsAreChecked) {
  Collect sink;
  Fed empty = feedAll(sink, Z().bytes(), 5);
  ASSERT_TRUE(empty.finished) << empty.finished.error().text();
  EXPECT_TRUE(empty.finished->empty());

  // The directory names one entry less than arrived.
  std::string zip = Z().add("a", "1", Z::kStored).add("b", "2", Z::kStored).bytes();
  const size_t end = zip.rfind("PK\x05\x06");
  zip[end + 8] = 1;
  zip[end + 10] = 1;
  Collect sink2;
  Fed r = feedAll(sink2, zip, 5);
  ASSERT_FALSE(r.finished);
}

}  // namespace
}  // namespace vorn
