/*
 * StartGame refuses every call with a fixed message; gameExited does nothing.
 */
#include "core/app.h"

namespace vorn {

Error App::StartGame() { return Error("กรุณารอให้อัปเดตไฟล์เสร็จก่อน"); }

void App::gameExited() {}

}  // namespace vorn
