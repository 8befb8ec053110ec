/*
 * A run reports that it is connecting, stops without a further status if its context is already
 * cancelled, and otherwise reports the server as offline, emits an error status and returns false.
 */
#include "core/updater.h"

namespace vorn {

Updater::Updater(Config c, EmitFunc e, ServerFunc s, std::function<std::string()> m)
    : cfg(std::move(c)), emit(std::move(e)), onServer(std::move(s)), machineId(std::move(m)) {}

Updater NewUpdater(Config cfg, EmitFunc emit, ServerFunc onServer,
                   std::function<std::string()> machineId) {
  return Updater(std::move(cfg), std::move(emit), std::move(onServer), std::move(machineId));
}

bool Updater::Run(const ContextPtr& ctx) {
  emit({stage::connecting, "กำลังเชื่อมต่อเซิร์ฟเวอร์...", 0, "", ""});
  // A null ctx counts as not cancelled.
  if (ctx && ctx->cancelled()) return false;
  if (onServer) onServer(false);
  emit({stage::error, "เชื่อมต่อเซิร์ฟเวอร์ไม่สำเร็จ (not implemented)", 0, "", ""});
  return false;
}

}  // namespace vorn
