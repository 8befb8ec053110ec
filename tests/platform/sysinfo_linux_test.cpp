#include "platform/linux/sysinfo_linux.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vorn {
namespace {

TEST(VolumeSerial, EightUpperCaseHexDigits) {
  EXPECT_EQ(volumeSerialFromFsid(0xABCDEF), "00ABCDEF");
  EXPECT_EQ(volumeSerialFromFsid(0), "00000000");
  // Both halves of a 64-bit id take part.
  EXPECT_EQ(volumeSerialFromFsid(0x0000000100ABCDEFul), "00ABCDEE");
  std::string id = volumeSerial();
  ASSERT_TRUE(id == "0" || id.size() == 8) << id;
  for (char c : id) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << id;
  EXPECT_EQ(volumeSerial(), id);  // stable
}

}  // namespace
}  // namespace vorn
