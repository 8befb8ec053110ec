// Zip archives for tests, built in memory the way common tools write them:
// a local header with the sizes in front of each entry (no data descriptor),
// the central directory, the end record. Deflate comes from ISA-L, which the
// core links anyway. patch() and replace() damage an archive on purpose after
// it is complete.
#pragma once

#include <isa-l.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/update/crc32.h"

namespace vorn::test {

class ZipWriter {
 public:
  static constexpr uint16_t kStored = 0;
  static constexpr uint16_t kDeflate = 8;
  static constexpr uint8_t kMsDos = 0;
  static constexpr uint8_t kUnix = 3;

  struct Entry {
    std::string name;
    std::string data;
    uint16_t method = kDeflate;
    uint8_t system = kUnix;     // the "made by" system of the central header
    uint32_t externalAttr = 0;  // Unix mode << 16, or MS-DOS attributes
    bool encrypted = false;     // only the flag: no reader here gets that far
    // Sizes and CRC-32 after the data (general purpose bit 3), the local
    // header's left at 0, as streaming writers do; with or without the
    // descriptor's optional signature.
    bool descriptor = false;
    bool descriptorSignature = true;
  };

  // An entry of another method (say 12, bzip2) carries its data as it is.
  ZipWriter& add(Entry e) {
    entries_.push_back(std::move(e));
    return *this;
  }
  ZipWriter& add(std::string name, std::string data, uint16_t method = kDeflate) {
    return add(Entry{std::move(name), std::move(data), method});
  }

  std::string bytes() const {
    std::string out, central;
    for (const Entry& e : entries_) {
      const uint32_t crc = crc32Update(0, e.data.data(), e.data.size());
      const std::string body = e.method == kDeflate ? deflate(e.data) : e.data;
      uint16_t flags = (e.encrypted ? 1 : 0) | (e.descriptor ? 8 : 0);
      for (unsigned char c : e.name)
        if (c >= 0x80) flags |= 0x800;  // the name is UTF-8
      const uint16_t version = e.method == kStored ? 10 : 20;
      const uint32_t offset = static_cast<uint32_t>(out.size());
      const uint16_t time = 0, date = (2024 - 1980) << 9 | 1 << 5 | 1;  // 2024-01-01

      put32(out, 0x04034b50);
      put16(out, version);
      put16(out, flags);
      put16(out, e.method);
      put16(out, time);
      put16(out, date);
      put32(out, e.descriptor ? 0 : crc);
      put32(out, e.descriptor ? 0 : static_cast<uint32_t>(body.size()));
      put32(out, e.descriptor ? 0 : static_cast<uint32_t>(e.data.size()));
      put16(out, static_cast<uint16_t>(e.name.size()));
      put16(out, 0);
      out += e.name;
      out += body;
      if (e.descriptor) {
        if (e.descriptorSignature) put32(out, 0x08074b50);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(body.size()));
        put32(out, static_cast<uint32_t>(e.data.size()));
      }

      put32(central, 0x02014b50);
      put16(central, static_cast<uint16_t>(e.system << 8 | 20));
      put16(central, version);
      put16(central, flags);
      put16(central, e.method);
      put16(central, time);
      put16(central, date);
      put32(central, crc);
      put32(central, static_cast<uint32_t>(body.size()));
      put32(central, static_cast<uint32_t>(e.data.size()));
      put16(central, static_cast<uint16_t>(e.name.size()));
      put16(central, 0);  // extra
      put16(central, 0);  // comment
      put16(central, 0);  // disk
      put16(central, 0);  // internal attributes
      put32(central, e.externalAttr);
      put32(central, offset);
      central += e.name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(entries_.size()));
    put16(out, static_cast<uint16_t>(entries_.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
  }

  // Field changes to the entry called name in a finished archive, in the
  // central directory and its local header alike.
  struct Patch {
    std::optional<uint32_t> crc, size, compressedSize;
    bool damage = false;  // overwrites ten bytes of the data after its first two
    static Patch crcOf(uint32_t v) { return {v, std::nullopt, std::nullopt, false}; }
    static Patch sizeOf(uint32_t v) { return {std::nullopt, v, std::nullopt, false}; }
    static Patch compressedSizeOf(uint32_t v) { return {std::nullopt, std::nullopt, v, false}; }
    static Patch damaged() { return {std::nullopt, std::nullopt, std::nullopt, true}; }
  };
  static void patch(std::string& zip, const std::string& name, const Patch& p) {
    for (size_t i = 0; (i = zip.find("PK\x01\x02", i)) != std::string::npos; i += 4) {
      if (i + 46 > zip.size()) break;
      const size_t nameLen = get16(zip, i + 28);
      if (zip.compare(i + 46, nameLen, name) != 0 || nameLen != name.size()) continue;
      const size_t local = get32(zip, i + 42);
      if (p.crc) set32(zip, i + 16, *p.crc), set32(zip, local + 14, *p.crc);
      if (p.compressedSize)
        set32(zip, i + 20, *p.compressedSize), set32(zip, local + 18, *p.compressedSize);
      if (p.size) set32(zip, i + 24, *p.size), set32(zip, local + 22, *p.size);
      if (p.damage) {
        const size_t start = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
        for (size_t k = start + 2; k < start + 12 && k < zip.size(); k++) zip[k] = '\xff';
      }
    }
  }
  // Every occurrence of from (of the same length as to) becomes to.
  static void replace(std::string& zip, const std::string& from, const std::string& to) {
    for (size_t i = 0; (i = zip.find(from, i)) != std::string::npos; i += to.size())
      zip.replace(i, from.size(), to);
  }

  static bool save(const std::string& zip, const std::filesystem::path& path) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(zip.data(), static_cast<std::streamsize>(zip.size()));
    return static_cast<bool>(f.flush());
  }

  // Raw Deflate bytes of data (empty when the library fails).
  static std::string deflate(const std::string& data) {
    auto z = std::make_unique<isal_zstream>();  // too large for a worker's stack
    isal_deflate_init(z.get());
    z->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
    z->avail_in = static_cast<uint32_t>(data.size());
    z->end_of_stream = 1;
    std::string out;
    std::vector<uint8_t> buf(1 << 16);
    do {
      z->next_out = buf.data();
      z->avail_out = static_cast<uint32_t>(buf.size());
      if (isal_deflate(z.get()) != COMP_OK) return {};
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z->avail_out);
    } while (z->internal_state.state != ZSTATE_END);
    return out;
  }

 private:
  static void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  }
  static void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xffff));
    put16(s, static_cast<uint16_t>(v >> 16));
  }
  static uint32_t get16(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
  }
  static uint32_t get32(const std::string& s, size_t at) {
    return get16(s, at) | get16(s, at + 2) << 16;
  }
  static void set32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) s[at + k] = static_cast<char>(v >> (8 * k));
  }

  std::vector<Entry> entries_;
};

}  // namespace vorn::test
