// How vorn-update shows statuses: a live bar on a terminal, plain lines
// otherwise, or one JSON status per line.
#pragma once

#include <string>

#include "core/update/status.h"

namespace vorn::update {

// "[#######.............]  35%  <stage>  <message>  <detail>  <speed>" cut to width
// display columns (Thai combining marks take none).
std::string progressLine(const Status& s, int width);

// "<stage> <percent>% <message> | <detail> | <speed>" with empty parts left out.
std::string plainLine(const Status& s);

// The status exactly as the launcher's "status" event carries it.
std::string jsonLine(const Status& s);

// Display columns of a UTF-8 text.
int displayWidth(const std::string& s);

}  // namespace vorn::update
