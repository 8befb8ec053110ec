// What an installation must find in a package: the files the run asked for,
// each with the CRC-32 of its record and, for a signed release, its size and
// SHA-256. A package is judged by its names before anything is written, and
// every file by its content before it replaces anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.h"
#include "core/release/sha256.h"
#include "core/update/file_metadata.h"

namespace vorn {

class ZipReader;

struct ExpectedFile {
  std::string name;  // as requested
  uint32_t crc32 = 0;
  std::optional<uint64_t> size;                 // signed releases only
  std::optional<release::Sha256Digest> sha256;  // signed releases only
};

class InstallCheck {
 public:
  // The files requested from the server (the package request's records).
  // signedOnly: a signed release's run, where every requested file must come
  // and a folder entry must lie above a requested file.
  InstallCheck(const std::string& gameDir, std::vector<ExpectedFile> files, bool signedOnly);

  // The requested records; signed (path -> manifest entry, by the records'
  // names) adds sizes and SHA-256 digests. A record that the signed list does
  // not name is an error: the run asks only for files of its list.
  static Result<InstallCheck> forRequest(
      const std::string& gameDir, const std::vector<FileMetadata>& requested,
      const std::unordered_map<std::string, ExpectedFile>* signedFiles);

  // Matches the package's entries before anything is written: the
  // expectation of each entry (none for a folder entry), or the first entry
  // nobody asked for, a refused name, a size the signed release does not
  // state, or (signed) a requested file the package lacks.
  Result<std::vector<const ExpectedFile*>> match(const ZipReader& zip) const;

  // The same judgement for one entry as it arrives: its expectation (none
  // for a folder), or why it is refused. Without a size (not known yet) the
  // signed size is left to the content check.
  Result<const ExpectedFile*> expect(const std::string& name, bool isDir,
                                     std::optional<uint64_t> size) const;
  // After the last entry: (signed) the first requested file that is not
  // among the expectations received.
  Error missing(const std::vector<const ExpectedFile*>& received) const;

  // Checks a file's received content: its CRC-32 against the record's and,
  // when the release is signed, its SHA-256.
  static Error checkContent(const ExpectedFile& want, uint32_t crc,
                            const std::optional<release::Sha256Digest>& sha256);

 private:
  std::string gameDir_;
  std::vector<ExpectedFile> files_;
  bool signedOnly_;
  std::unordered_map<std::string, size_t> byTarget_;  // safeJoin target -> files_ index
  std::unordered_set<std::string> folders_;           // signed: folders above requested files
};

}  // namespace vorn
