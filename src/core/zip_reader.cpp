/*
 * Reads a zip archive through libzip: open copies the directory record of each entry into a plain
 * ZipEntry, and openRaw later hands out readers for the stored bytes. The ZipReader owns the
 * archive handle and its raw readers read through it, so they are to be used only while it lives.
 */
#include "core/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include "core/os.h"

namespace vorn {

namespace {

// The message belongs to err, so it is copied into a string before zip_error_fini releases it.
std::string libzipText(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

// Directory by the host system's attributes: the MS-DOS directory bit for
// archives made on DOS/Windows file systems, the Unix file type otherwise.
bool attributesSayDirectory(zip_uint8_t opsys, zip_uint32_t attr) {
  switch (opsys) {
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_MVS:  // some writers put NTFS here
    case ZIP_OPSYS_VFAT:
      return (attr & 0x10) != 0;
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X:
      // The upper 16 bits hold the Unix mode: 0x41ED0000 gives 040755, whose type part 040000 is a
      // directory.
      return ((attr >> 16) & S_IFMT) == S_IFDIR;
    default:
      return false;
  }
}

}  // namespace

Result<std::unique_ptr<ZipReader>> ZipReader::open(const std::string& path) {
  int fd = openFile(path, O_RDONLY);
  if (fd < 0) return pathError("open", path, errno);
  int code = 0;
  zip_t* za = zip_fdopen(fd, 0, &code);
  // After a failed zip_fdopen the descriptor still belongs to the caller; after success libzip has
  // taken it over.
  if (!za) {
    closeFd(fd);
    return Error("zip " + path + ": " + libzipText(code));
  }
  zip_int64_t n = zip_get_num_entries(za, 0);
  std::vector<ZipEntry> entries;
  entries.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (zip_int64_t i = 0; i < n; i++) {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW gives the name's bytes unconverted; without it libzip may guess an encoding
    // and translate them.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) {
      // Copied first, since zip_discard frees the archive that holds the message.
      std::string text = zip_strerror(za);
      zip_discard(za);
      return Error("zip " + path + ": entry " + std::to_string(i) + ": " + text);
    }
    ZipEntry e;
    e.name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    e.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
    e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    // If the attributes can't be read, dirAttr is false and opsys stays 0, which is not a Unix
    // value, so executable is false too.
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    bool dirAttr =
        zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
        attributesSayDirectory(opsys, attr);
    e.isDir = (!e.name.empty() && e.name.back() == '/') || dirAttr;
    // Directories carry execute bits as well, hence the regular file test: mode 0100755 passes,
    // 040755 does not.
    e.executable = (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) &&
                   S_ISREG((attr >> 16) & 0170000) && ((attr >> 16) & 0111) != 0;
    entries.push_back(std::move(e));
  }
  return std::unique_ptr<ZipReader>(new ZipReader(za, std::move(entries)));
}

ZipReader::~ZipReader() { zip_discard(za_); }

Result<std::unique_ptr<ZipReader::RawReader>> ZipReader::openRaw(size_t index) {
  // ZIP_FL_COMPRESSED skips decompression. The index is a position in entries(), which open fills
  // in archive order without gaps.
  zip_file_t* f = zip_fopen_index(za_, index, ZIP_FL_COMPRESSED);
  if (!f) return Error(std::string("zip: ") + zip_strerror(za_));
  return std::unique_ptr<RawReader>(new RawReader(f));
}

ZipReader::RawReader::~RawReader() { zip_fclose(f_); }

Result<size_t> ZipReader::RawReader::read(void* buf, size_t size) {
  zip_int64_t n = zip_fread(f_, buf, size);
  if (n < 0) return Error(std::string("zip: ") + zip_file_strerror(f_));
  return static_cast<size_t>(n);
}

}  // namespace vorn
