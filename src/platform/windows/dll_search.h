// Where the program's own DLL loads look.
#pragma once

namespace vorn {

// From here on, DLLs load from System32 and the program's folder only:
// never from the current folder (a game folder, a download folder) or PATH,
// where anybody may have placed a DLL of the name asked for. Call first
// thing in main.
void restrictDllSearch();

}  // namespace vorn
