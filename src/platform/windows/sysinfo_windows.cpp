// The machine identifier on Windows, from the system volume's serial number.
#include "platform/windows/sysinfo_windows.h"

#include <windows.h>

#include <cstdio>

#include "platform/windows/utf16.h"

namespace vorn {

std::optional<uint32_t> volumeSerialOf(const std::string& root) {
  DWORD serial = 0;
  // Only the serial is asked for: no name or file-system buffers.
  if (!GetVolumeInformationW(win::widen(root).c_str(), nullptr, 0, &serial, nullptr, nullptr,
                             nullptr, 0))
    return std::nullopt;
  return static_cast<uint32_t>(serial);
}

std::string formatVolumeSerial(std::optional<uint32_t> serial) {
  if (!serial) return "0";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(*serial));
  return buf;
}

std::string volumeSerial() { return formatVolumeSerial(volumeSerialOf("C:\\")); }

}  // namespace vorn
