// The machine identifier sent with the version check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorn {

// The serial number of drive C:'s volume as eight upper-case hexadecimal
// digits ("%08X"), "0" when it cannot be read.
std::string volumeSerial();
// The serial of the volume at root ("C:\\"), or nullopt.
std::optional<uint32_t> volumeSerialOf(const std::string& root);
std::string formatVolumeSerial(std::optional<uint32_t> serial);

}  // namespace vorn
