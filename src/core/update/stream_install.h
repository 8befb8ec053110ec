// A group's package installed while it downloads: each entry goes into its
// temporary file as it arrives, is checked like any installed file, and
// takes its place within the next batch, so a cut keeps what arrived whole.
#pragma once

#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/update/file_metadata.h"
#include "core/update/status.h"

namespace vorn {

class HttpClient;
class InstallCheck;

struct StreamRun {
  enum class End {
    installed,  // every requested file is in place
    cut,        // the download broke off; the entries that arrived whole are in place
    fallback,   // the package cannot be read as it arrives: fetch it whole instead
    failed,     // the request failed, or the run was cancelled
  };
  End end = End::failed;
  Error err;
};

// Requests files from serverURL/zip and installs the package under gameDir
// as it arrives, held to check. "downloading" statuses count the bytes
// received; the last step after the last byte is an "extracting" one.
StreamRun streamInstall(const ContextPtr& ctx, HttpClient& client, const std::string& serverURL,
                        const std::vector<FileMetadata>& files, const InstallCheck& check,
                        const std::string& gameDir, const std::string& label,
                        const EmitFunc& emit);

}  // namespace vorn
