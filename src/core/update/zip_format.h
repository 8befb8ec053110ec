// The fixed numbers of the zip format that both the package reader and the
// server's package writer use: record signatures, fixed record sizes, the
// zip64 extra field and the flag for UTF-8 names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::zip {

inline constexpr uint32_t kLocalSig = 0x04034b50;
inline constexpr uint32_t kCentralSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kEnd64Sig = 0x06064b50;
inline constexpr uint32_t kLocator64Sig = 0x07064b50;

// Record sizes before their variable parts (name, extra field, comment).
inline constexpr size_t kLocalSize = 30;
inline constexpr size_t kCentralSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kLocatorSize = 20;
inline constexpr size_t kEnd64Size = 56;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kFlagUtf8 = 0x0800;  // general purpose bit 11

inline constexpr uint32_t kDescriptorSig = 0x08074b50;  // optional before a data descriptor
inline constexpr uint16_t kFlagEncrypted = 0x0001;      // general purpose bit 0
inline constexpr uint16_t kFlagDescriptor = 0x0008;     // bit 3: sizes and CRC-32 follow the data

// Little-endian fields.
inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;

}  // namespace vorn::zip
