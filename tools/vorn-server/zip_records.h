// The records of a zip archive as the package writer lays them out: local
// headers, central records and the end records, with zip64 fields exactly
// where a size or offset needs them (or everywhere when forced, for tests).
#pragma once

#include <cstdint>
#include <string>

#include "vorn-server/zip_stream.h"

namespace vorn::server {

// Sizes first, so the whole layout is known before a byte is made.
uint64_t localRecordSize(const ZipItem& it, uint64_t csize, bool force);
uint64_t centralRecordSize(const ZipItem& it, uint64_t csize, uint64_t offset, bool force);

// csize is the entry's size as stored; offset that of its local header.
std::string localRecord(const ZipItem& it, uint64_t csize, bool force);
std::string centralRecord(const ZipItem& it, uint64_t csize, uint64_t offset, bool force);
std::string endRecords(uint64_t entries, uint64_t cdStart, uint64_t cdSize, bool force);

}  // namespace vorn::server
