// The game's two options: their tables, the files they live in, and reading
// and writing each of them.
#include "core/options/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/options/ini.h"
#include "core/base/os.h"
#include "core/base/quote.h"
#include "core/base/unique_fd.h"
#include "core/options/messages.h"

namespace vorn {

namespace {

// Shared by readResolution and writeResolution, so the byte that is read back is the byte that was
// written.
constexpr int64_t kResolutionOffset = 4;
constexpr const char* kConfSection = "General";
constexpr const char* kConfKey = "OutputAPI";

// The file or a folder on its path does not exist. A file standing where a
// folder should be (ENOTDIR) means the same for the game's own files.
bool missing(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

// The key strings are independent of the field names, so whoever reads this JSON depends on the
// strings here. Assigning an empty object first drops whatever j held before.
void to_json(Json& j, const OptionsState& o) {
  j = Json::object();
  j["resolutions"] = o.Resolutions;
  j["outputAPIs"] = o.OutputAPIs;
  j["resolutionIndex"] = o.ResolutionIndex;
  j["outputAPI"] = o.OutputAPI;
  j["error"] = o.Error;
}

// The position in this table is the number stored in the game's file, so reordering or inserting
// entries would change what existing files mean. The table is built on the first call and lives
// until the program ends, so the returned reference stays valid.
const std::vector<std::string>& resolutionTable() {
  static const std::vector<std::string> table = {"640x480", "800x600", "1024x768", "1152x864",
                                                 "1280x1024"};
  return table;
}

// Here the name itself goes into the conf file, not its position, so the order can change without
// affecting saved settings, while the spelling cannot.
const std::vector<std::string>& outputAPITable() {
  static const std::vector<std::string> table = {"d3d11warp",    "d3d11_fl10_0", "d3d11_fl10_1",
                                                 "d3d11_fl11_0", "d3d12_fl11_0", "d3d12_fl12_0",
                                                 "bestavailable"};
  return table;
}

std::string optionFilePath(const std::string& gameDir) {
  return appendPath(appendPath(appendPath(gameDir, "data"), "Display"), "OptionFile.bin");
}

std::string wrapperConfPath(const std::string& gameDir) {
  return appendPath(gameDir, "dgVoodoo.conf");
}

Result<int64_t> readResolution(const std::string& gameDir) {
  std::string path = optionFilePath(gameDir);
  UniqueFd fd(openFile(path, O_RDONLY));
  if (fd.get() < 0) {
    // Copied at once, because building the error text below could change errno.
    int err = errno;
    if (missing(err)) return int64_t{0};
    Error e = pathError("open", path, err);
    return Error::wrap(msg::kFileReadError, e);
  }
  unsigned char b = 0;
  ssize_type n;
  // A signal can interrupt the call before the byte is transferred; that is no failure, so the
  // read is repeated.
  do {
    n = readAt(fd.get(), &b, 1, kResolutionOffset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::wrap(msg::kFileReadError, pathError("read", path, errno));
  if (n == 0) return int64_t{0};  // the game has not written the byte yet
  // With five entries, a stored 4 selects 1280x1024, while 5 or 255 is reported as 0, so callers
  // can index the table with the result.
  if (b >= resolutionTable().size()) return int64_t{0};
  return int64_t{b};
}

// The two settings are read independently: a failure of one leaves its field at the default and
// still lets the other through. Both tables are filled in before any file is touched, so the
// choices can be shown even when nothing could be read.
OptionsState readOptions(const std::string& gameDir) {
  OptionsState s;
  s.Resolutions = resolutionTable();
  s.OutputAPIs = outputAPITable();
  std::vector<std::string> problems;

  if (Result<int64_t> index = readResolution(gameDir))
    s.ResolutionIndex = *index;
  else
    problems.push_back(index.error().text());

  // A missing conf file gets the fixed message; other failures keep the text that readIniValue
  // gave them.
  if (Result<std::string> api = readIniValue(wrapperConfPath(gameDir), kConfSection, kConfKey))
    s.OutputAPI = std::move(*api);
  else if (api.error().is(ErrorKind::notExist))
    problems.push_back(msg::kLoadConfFailed);
  else
    problems.push_back(api.error().text());

  // One problem gives one line without a trailing line break; two give two lines, the resolution's
  // first.
  for (size_t i = 0; i < problems.size(); i++) {
    if (i) s.Error += '\n';
    s.Error += problems[i];
  }
  return s;
}

Error writeResolution(const std::string& gameDir, int64_t index) {
  // Checked before the narrowing to one byte below, where an index of 256 would turn into 0.
  if (index < 0 || index >= static_cast<int64_t>(resolutionTable().size()))
    return Error("invalid resolution index " + std::to_string(index));
  std::string path = optionFilePath(gameDir);
  // The file belongs to the game: never create it, change only the one byte.
  UniqueFd fd(openFile(path, O_RDWR));
  if (fd.get() < 0) {
    int err = errno;
    Error e = pathError("open", path, err);
    if (missing(err))
      return Error(msg::kOptionFileMissing, ErrorKind::notExist);
    return e;
  }
  unsigned char b = static_cast<unsigned char>(index);
  ssize_type n;
  do {
    n = writeAt(fd.get(), &b, 1, kResolutionOffset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return pathError("write", path, errno);
  // A return of 0 does not set errno, so this case needs its own text instead of pathError.
  if (n == 0) return Error("write " + path + ": short write");
  // Some file systems report a failed write only on close, so the descriptor is closed explicitly
  // and its result checked.
  if (fd.close() != 0) return pathError("close", path, errno);
  return {};
}

Error writeOutputAPI(const std::string& gameDir, const std::string& name) {
  const auto& table = outputAPITable();
  // The comparison is exact, so "D3D11WARP" is refused. As writeIniValue writes the value as
  // passed, this check also keeps line breaks and other stray text out of the conf file.
  if (std::find(table.begin(), table.end(), name) == table.end())
    return Error("invalid OutputAPI " + quoteText(name));
  return writeIniValue(wrapperConfPath(gameDir), kConfSection, kConfKey, name);
}


}  // namespace vorn
