// Installs an update package (a zip archive) into the game directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/inflate.h"
#include "core/updater.h"
#include "core/zip_reader.h"

namespace vorn {

// Writes every entry of the package under gameDir in central-directory
// order and reports "extracting" statuses. Stops at the first failing entry;
// entries written before it stay written. Installation runs to its end once
// started, so ctx is not consulted.
Error extract(const ContextPtr& ctx, const std::string& packagePath, const std::string& gameDir,
              const std::string& label, const EmitFunc& emit);

// Buffers and decompressor state shared by every entry of one installation.
struct ExtractBuffers {
  std::vector<unsigned char> in;   // stored bytes from the archive
  std::vector<unsigned char> out;  // content on its way to the file
  std::unique_ptr<Inflater> inflater;
  ExtractBuffers();
};

// Writes entry `index` to target and returns the bytes written. The content
// goes to a temporary file beside the target, which replaces the target only
// once the content matched the archive's size and CRC-32; on failure the
// target is left as it was.
Result<uint64_t> extractFile(ZipReader& zip, size_t index, const std::string& target,
                             ExtractBuffers& buffers);

}  // namespace vorn
