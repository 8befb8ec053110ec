/*
 * isWebURL rejects every text, both open calls return one fixed error and refreshInfo does
 * nothing.
 */
#include "core/info.h"

#include "core/app.h"

namespace vorn {

bool isWebURL(const std::string&) { return false; }

void App::refreshInfo() {}

Error App::OpenLink(const std::string&) { return Error("ลิงก์ไม่ถูกต้อง"); }

Error App::OpenURL(const std::string&) { return Error("ลิงก์ไม่ถูกต้อง"); }

}  // namespace vorn
