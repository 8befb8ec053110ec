// The machine identifier on Linux, from the file system's identifier.
#include "platform/linux/sysinfo_linux.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>

namespace vorn {

std::string volumeSerialFromFsid(unsigned long fsid) {
  uint64_t v = fsid;
  // Both halves take part, so two volumes that differ only in the upper
  // half still get different identifiers.
  uint32_t folded = static_cast<uint32_t>(v ^ (v >> 32));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", folded);
  return buf;
}

std::string volumeSerial() {
  struct statvfs st;
  if (::statvfs("/", &st) != 0) return "0";
  return volumeSerialFromFsid(st.f_fsid);
}

}  // namespace vorn
