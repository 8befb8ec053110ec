// The texts the update run shows the player, each once. A text that ends in a
// space is followed by the group's label ("[1/3]").
#pragma once

namespace vorn::msg {

inline constexpr char kConnecting[] = "กำลังเชื่อมต่อเซิร์ฟเวอร์...";
inline constexpr char kConnectFailed[] = "เชื่อมต่อเซิร์ฟเวอร์ไม่ได้";
inline constexpr char kGameFolderFailed[] = "สร้างโฟลเดอร์เกมไม่ได้";
inline constexpr char kFolderBusy[] = "มีการอัปเดตอื่นกำลังทำงานในโฟลเดอร์เกมนี้";
inline constexpr char kChecking[] = "กำลังตรวจสอบไฟล์เกม...";
inline constexpr char kOutdated[] = "Launcher เวอร์ชันเก่า กรุณาดาวน์โหลดเวอร์ชันใหม่";
inline constexpr char kReady[] = "อัปเดตเรียบร้อย พร้อมเข้าเล่นเกม";

inline constexpr char kCheckingGroup[] = "ตรวจสอบไฟล์เกม ";
inline constexpr char kCheckFailed[] = "ตรวจสอบไฟล์ไม่สำเร็จ ";
// After "<done> / <total>" in the checking detail.
inline constexpr char kFilesUnit[] = " ไฟล์";

inline constexpr char kDownloading[] = "กำลังดาวน์โหลดอัปเดต ";
inline constexpr char kWaitingForServer[] = "รอเซิร์ฟเวอร์...";
inline constexpr char kDownloaded[] = "ดาวน์โหลดเสร็จ ";
inline constexpr char kDownloadFailed[] = "ดาวน์โหลดไม่สำเร็จ ";

// Before a group's download: "<kNoSpace>[1/2] (<kSpaceNeeded>1.5 GB<kSpaceFree>300.0 MB)".
inline constexpr char kNoSpace[] = "พื้นที่ว่างในดิสก์ไม่พอ ";
inline constexpr char kSpaceNeeded[] = "ต้องการ ";
inline constexpr char kSpaceFree[] = " ว่าง ";

inline constexpr char kInstalling[] = "กำลังติดตั้งไฟล์ ";
inline constexpr char kInstalled[] = "ติดตั้งไฟล์เรียบร้อย ";
inline constexpr char kInstallFailed[] = "ติดตั้งไฟล์ไม่สำเร็จ ";

// Signed releases: the run ends here, nothing is downloaded.
inline constexpr char kReleaseKeyBad[] = "คีย์ตรวจสอบอัปเดตไม่ถูกต้อง";
inline constexpr char kReleaseStateFailed[] = "อ่านหรือบันทึกสถานะอัปเดตไม่ได้";
inline constexpr char kReleaseUnsigned[] = "ไม่พบลายเซ็นของอัปเดต";
inline constexpr char kReleaseSignatureBad[] = "ลายเซ็นของอัปเดตไม่ถูกต้อง";
inline constexpr char kReleaseWrongProduct[] = "อัปเดตนี้ไม่ใช่ของเกมนี้";
inline constexpr char kReleaseOlder[] = "อัปเดตนี้เก่ากว่าที่ติดตั้งอยู่";
inline constexpr char kReleaseExpired[] = "อัปเดตหมดอายุแล้ว";

}  // namespace vorn::msg
