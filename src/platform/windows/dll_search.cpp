// The DLL search of the Windows programs.
#include "platform/windows/dll_search.h"

#include <windows.h>

namespace vorn {

void restrictDllSearch() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  // The old search's current-folder entry, for loads that name no flags.
  SetDllDirectoryW(L"");
}

}  // namespace vorn
