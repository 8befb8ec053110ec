// The server's info document: decoding, validation, merge and the URL test.
#pragma once

#include <string>

namespace vorn {

// True for an http/https URL with a host.
bool isWebURL(const std::string& text);

}  // namespace vorn
