// Installs an update package (a zip archive) into the game directory.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/update/status.h"

namespace vorn {

class InstallCheck;

// Writes every entry of the package under gameDir and reports "extracting"
// statuses. Entries are decompressed on several workers, but the files take
// their places strictly in central-directory order, so the result is that of
// writing them one after another: it stops at the first failing entry,
// entries before it stay written, nothing after it is written, and of a name
// listed twice the later content stays. Installation runs to its end once
// started, so ctx is not consulted.
//
// Each file is decompressed and checked into a temporary file first, which
// then replaces the target, so a failing entry leaves the old file as it
// was. Where a folder refuses the replacement (read-only folder, read-only
// file system) the checked content is written over the target in place.
// Temporary files that a killed earlier run left in a folder being
// installed into are removed.
//
// With a check, the package must hold what the run asked for: an entry that
// was not asked for fails the installation before anything is written, and
// each file's content must match its record (and its signed SHA-256) before
// it takes its place.
Error extract(const ContextPtr& ctx, const std::string& packagePath, const std::string& gameDir,
              const std::string& label, const EmitFunc& emit,
              const InstallCheck* check = nullptr);

// A fresh temporary file of the installer's in dir (descriptor and path);
// errnoOut keeps the reason of a failure.
Result<std::pair<int, std::string>> createInstallTemp(const std::string& dir, int& errnoOut);
// Removes the temporary files that a killed run left in dir: only regular
// files with exactly the installer's name pattern.
void removeInstallLeftovers(const std::string& dir);
// Removes the regular files of dir (links and folders stay) whose ASCII
// name `ours` accepts; a name with other characters is never ours.
void removeOwnFiles(const std::string& dir, bool (*ours)(std::string_view name));

// Whether a file name is one of the installer's temporary files
// (".vorn-" + 16 lower-case hex digits + ".tmp").
bool isInstallTempName(std::string_view name);

}  // namespace vorn
