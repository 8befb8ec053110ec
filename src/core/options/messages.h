// The texts the options page shows, each once.
#pragma once

namespace vorn::msg {

inline constexpr char kOptionFileMissing[] =
    "ไม่พบไฟล์ data\\Display\\OptionFile.bin (กรุณาเข้าเกมหนึ่งครั้งก่อน)";
inline constexpr char kLoadConfFailed[] = "Load dgVoodoo.conf error.";
// Followed by the cause.
inline constexpr char kFileReadError[] = "File reading error: ";

}  // namespace vorn::msg
