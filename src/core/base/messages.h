// The texts of the base layer that reach the player, each once.
#pragma once

namespace vorn::msg {

// A game file held open by another program, most often the running game.
inline constexpr char kFileInUse[] = "ไฟล์เกมกำลังถูกใช้งานอยู่ กรุณาปิดเกมแล้วลองใหม่";

}  // namespace vorn::msg
