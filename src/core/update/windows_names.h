// Names Windows cannot store as the plain file the server meant: device
// names, stream separators, names it trims, and names that differ only in
// letter case. The rules are plain functions so that both systems test them;
// only a Windows build applies them to the server's names.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/update/file_metadata.h"

namespace vorn {

// Whether Windows would turn the relative path (elements separated by "/" or
// "\") into something other than a plain file of that name: an element that
// is a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9 with the
// superscript digits too, CONIN$, CONOUT$; any letter case, any extension),
// a ':' anywhere (a stream or a drive), an element ending in '.' or ' ' (which
// Windows drops), a character Windows refuses in names (control characters and
// < > " | ? *), or bytes that are not UTF-8 (two names would reach one file
// once made UTF-16).
bool windowsRefusesPath(std::string_view path);

// The key under which a case-insensitive file system stores a cleaned name:
// each code point by Unicode simple case folding, as NTFS compares names.
std::string caseFoldedName(std::string_view name);

// The first pair of entries, over all groups, whose names clean to different
// paths that differ only in letter case: "check: names differ only in letter
// case: %q and %q", naming both as listed. Names safeJoin refuses are left to
// it; the same path listed twice is no collision.
Error findCaseCollision(const FileList& list);

// findCaseCollision on a system whose file names ignore case (Windows); no
// error elsewhere, where such names are two files.
Error caseCollisionOnThisSystem(const FileList& list);

}  // namespace vorn
