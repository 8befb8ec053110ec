// The texts the player sees, pinned in one table: the tests elsewhere take
// their expected texts from the messages.h constants, so a constant changed by
// mistake would pass them all; here it does not. A deliberate change of a
// text is made in its messages.h and here.
#include "core/app/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/messages.h"
#include "core/options/messages.h"
#include "core/update/messages.h"

namespace vorn {
namespace {

// The table is filled in by hand and nothing lists the constants for it, so a new text is only
// checked once it has a row of its own. The array takes its length from the rows, so adding one
// needs no other change.
TEST(Messages, EachTextIsTheAgreedOne) {
  struct {
    // Shown only when a row fails: every row is compared by the same statement, so the line number
    // alone would not tell which text differs.
    const char* name;
    // Holds a pointer to the constant's own characters, so the row sees whatever text the header
    // has at build time.
    const char* text;
    // Typed out as a literal, never taken from the constant, or the row would compare a text with
    // itself. Spaces at either end count, as in the leading one of kFilesUnit, because other text
    // is joined there.
    const char* expected;
  } cases[] = {
      {"app/kWaitForUpdate", msg::kWaitForUpdate, "กรุณารอให้อัปเดตไฟล์เสร็จก่อน"},
      {"app/kGameMissing", msg::kGameMissing, "ไม่พบไฟล์ Ostrel.exe กรุณาติดต่อ GM"},
      {"app/kGameStartFailed", msg::kGameStartFailed, "ไม่สามารถเปิดเกมได้ กรุณาติดต่อ GM: "},
      {"app/kLinkNotSet", msg::kLinkNotSet, "ยังไม่ได้ตั้งค่าลิงก์นี้"},
      {"app/kLinkInvalid", msg::kLinkInvalid, "ลิงก์ไม่ถูกต้อง"},
      {"base/kFileInUse", msg::kFileInUse, "ไฟล์เกมกำลังถูกใช้งานอยู่ กรุณาปิดเกมแล้วลองใหม่"},
      {"options/kOptionFileMissing", msg::kOptionFileMissing,
       "ไม่พบไฟล์ data\\Display\\OptionFile.bin (กรุณาเข้าเกมหนึ่งครั้งก่อน)"},
      {"options/kLoadConfFailed", msg::kLoadConfFailed, "Load dgVoodoo.conf error."},
      {"options/kFileReadError", msg::kFileReadError, "File reading error: "},
      {"update/kConnecting", msg::kConnecting, "กำลังเชื่อมต่อเซิร์ฟเวอร์..."},
      {"update/kConnectFailed", msg::kConnectFailed, "เชื่อมต่อเซิร์ฟเวอร์ไม่ได้"},
      {"update/kGameFolderFailed", msg::kGameFolderFailed, "สร้างโฟลเดอร์เกมไม่ได้"},
      {"update/kFolderBusy", msg::kFolderBusy, "มีการอัปเดตอื่นกำลังทำงานในโฟลเดอร์เกมนี้"},
      {"update/kChecking", msg::kChecking, "กำลังตรวจสอบไฟล์เกม..."},
      {"update/kOutdated", msg::kOutdated, "Launcher เวอร์ชันเก่า กรุณาดาวน์โหลดเวอร์ชันใหม่"},
      {"update/kReady", msg::kReady, "อัปเดตเรียบร้อย พร้อมเข้าเล่นเกม"},
      {"update/kCheckingGroup", msg::kCheckingGroup, "ตรวจสอบไฟล์เกม "},
      {"update/kCheckFailed", msg::kCheckFailed, "ตรวจสอบไฟล์ไม่สำเร็จ "},
      {"update/kFilesUnit", msg::kFilesUnit, " ไฟล์"},
      {"update/kDownloading", msg::kDownloading, "กำลังดาวน์โหลดอัปเดต "},
      {"update/kWaitingForServer", msg::kWaitingForServer, "รอเซิร์ฟเวอร์..."},
      {"update/kDownloaded", msg::kDownloaded, "ดาวน์โหลดเสร็จ "},
      {"update/kDownloadFailed", msg::kDownloadFailed, "ดาวน์โหลดไม่สำเร็จ "},
      {"update/kInstalling", msg::kInstalling, "กำลังติดตั้งไฟล์ "},
      {"update/kInstalled", msg::kInstalled, "ติดตั้งไฟล์เรียบร้อย "},
      {"update/kInstallFailed", msg::kInstallFailed, "ติดตั้งไฟล์ไม่สำเร็จ "},
      {"update/kReleaseKeyBad", msg::kReleaseKeyBad, "คีย์ตรวจสอบอัปเดตไม่ถูกต้อง"},
      {"update/kReleaseStateFailed", msg::kReleaseStateFailed, "อ่านหรือบันทึกสถานะอัปเดตไม่ได้"},
      {"update/kReleaseUnsigned", msg::kReleaseUnsigned, "ไม่พบลายเซ็นของอัปเดต"},
      {"update/kReleaseSignatureBad", msg::kReleaseSignatureBad, "ลายเซ็นของอัปเดตไม่ถูกต้อง"},
      {"update/kReleaseWrongProduct", msg::kReleaseWrongProduct, "อัปเดตนี้ไม่ใช่ของเกมนี้"},
      {"update/kReleaseOlder", msg::kReleaseOlder, "อัปเดตนี้เก่ากว่าที่ติดตั้งอยู่"},
      {"update/kReleaseExpired", msg::kReleaseExpired, "อัปเดตหมดอายุแล้ว"},
  };
  // The std::string makes this compare characters; two bare const char* would be compared as
  // addresses. "File reading error: " is 20 characters, so losing its last space leaves 19 and
  // fails. EXPECT rather than ASSERT lets the loop go on, so one run names every text that
  // differs.
  for (const auto& c : cases) EXPECT_EQ(std::string(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace vorn
