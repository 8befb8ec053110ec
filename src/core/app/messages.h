// The texts the page shows for refused operations, each once.
#pragma once

namespace vorn::msg {

inline constexpr char kWaitForUpdate[] = "กรุณารอให้อัปเดตไฟล์เสร็จก่อน";
inline constexpr char kGameMissing[] = "ไม่พบไฟล์ Ostrel.exe กรุณาติดต่อ GM";
// Followed by the cause.
inline constexpr char kGameStartFailed[] = "ไม่สามารถเปิดเกมได้ กรุณาติดต่อ GM: ";
inline constexpr char kLinkNotSet[] = "ยังไม่ได้ตั้งค่าลิงก์นี้";
inline constexpr char kLinkInvalid[] = "ลิงก์ไม่ถูกต้อง";

}  // namespace vorn::msg
