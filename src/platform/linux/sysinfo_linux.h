// The machine identifier sent with the version check.
#pragma once

#include <string>

namespace vorn {

// The 32-bit serial of the root file system's volume as eight upper-case
// hexadecimal digits ("%08X"), "0" when it cannot be read.
std::string volumeSerial();

// The same serial from a file system id (64 bits folded to 32).
std::string volumeSerialFromFsid(unsigned long fsid);

}  // namespace vorn
