// The built-in news, banner and links the launcher shows before, or without,
// the server's info document.
#include "core/info/content.h"

namespace vorn {

namespace {
const LauncherInfo& builtIn() {
  static const LauncherInfo info{
      {
          {"เปิดกิจกรรม WEEKEND SPECIAL EVENT", "16/10/2569", true, ""},
          {"อัปเดตระบบใหม่ พร้อมของรางวัลมากมาย", "10/10/2569", true, ""},
          {"ต้อนรับผู้เล่นใหม่ รับไอเทมพิเศษฟรี!", "01/10/2569", true, ""},
          {"ประกาศเลื่อนการอัปเดต (ชั่วคราว)", "07/10/2569", true, ""},
          {"กิจกรรม 9.9 EXP x9 KI x9", "09/09/2569", true, ""},
      },
      {"", "HALLOWEEN EVENT", "ร่วมสนุกกับกิจกรรมสุดพิเศษ", ""},
      {
          {"website", "https://www.vornostrel.com/"},
          {"fanpage", "https://www.facebook.com/vornostrel"},
          {"guide", ""},
          {"contact", ""},
          {"news", ""},
      },
  };
  return info;
}
}  // namespace

LauncherInfo defaultInfo() { return builtIn(); }

}  // namespace vorn
