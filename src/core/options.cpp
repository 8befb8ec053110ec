/*
 * Reads and writes two display settings kept in the game's directory: a resolution, stored as one
 * byte in a binary file, and an output API name, stored under a key in an ini file. Fixed tables
 * list the accepted values, and the writers check against them before they touch a file. Reading
 * both gathers failures as text in the returned state instead of giving up, so one unreadable file
 * does not hide the other's setting. The App methods at the end only supply the configured
 * directory.
 */
#include "core/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/app.h"
#include "core/ini.h"

namespace vorn {

namespace {

// Where the resolution byte sits in the file, counted from zero; reader and writer must agree on
// it.
constexpr off_t kResolutionOffset = 4;
constexpr const char* kConfSection = "General";
constexpr const char* kConfKey = "OutputAPI";

// Closes on every way out unless the caller closed it to see the result.
class Fd {
 public:
  // Takes ownership of the descriptor. A negative one, from a failed open, is accepted and never
  // closed by the destructor.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Forgets the descriptor before closing it, so that the destructor does not close the same
  // number again, even when this close fails.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

// Characters outside ASCII that print as nothing or move the text: C1
// controls, separators and blanks other than the plain space, invisible
// format characters, private use and noncharacters.
bool needsEscape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0x80) return false;
  if (c != 0x20 && isWhiteSpace(c)) return true;
  switch (c) {
    case 0xAD:
    case 0x61C:
    case 0x180E:
    case 0xFEFF:
      return true;
  }
  // The mask finds the last two code points of each plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE ||
         c >= 0xF0000;
}

// Writes the highest digit first and pads with zeros: 0xAD with four digits gives "00ad".
void appendHex(std::string& out, uint32_t v, int digits) {
  static const char hex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; i--) out += hex[(v >> (4 * i)) & 0xF];
}

}  // namespace

void to_json(Json& j, const OptionsState& o) {
  j = Json::object();
  j["resolutions"] = o.Resolutions;
  j["outputAPIs"] = o.OutputAPIs;
  j["resolutionIndex"] = o.ResolutionIndex;
  j["outputAPI"] = o.OutputAPI;
  j["error"] = o.Error;
}

// The position in this table is the value stored in the file, so reordering entries changes what
// existing files mean.
const std::vector<std::string>& resolutionTable() {
  static const std::vector<std::string> table = {"640x480", "800x600", "1024x768", "1152x864",
                                                 "1280x1024"};
  return table;
}

const std::vector<std::string>& outputAPITable() {
  static const std::vector<std::string> table = {"d3d11warp",    "d3d11_fl10_0", "d3d11_fl10_1",
                                                 "d3d11_fl11_0", "d3d12_fl11_0", "d3d12_fl12_0",
                                                 "bestavailable"};
  return table;
}

std::string optionFilePath(const std::string& gameDir) {
  return (std::filesystem::path(gameDir) / "data" / "Display" / "OptionFile.bin").string();
}

std::string wrapperConfPath(const std::string& gameDir) {
  return (std::filesystem::path(gameDir) / "dgVoodoo.conf").string();
}

// Puts the text in double quotes with backslash escapes, so that quotes, line breaks and invisible
// characters show up in a message.
std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    Utf8Rune r = decodeUtf8(text, i);
    i += r.len;
    if (!r.valid) {
      out += "\\x";
      appendHex(out, r.cp, 2);
      continue;
    }
    char32_t c = r.cp;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (!needsEscape(c)) {
      // i has already moved past the character, so its bytes start at i - r.len.
      out.append(text.substr(i - r.len, r.len));
      continue;
    }
    // Each continue here goes on with the outer loop; only characters without a short escape fall
    // through to the hex forms.
    switch (c) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
    }
    if (c < 0x80) {
      out += "\\x";
      appendHex(out, c, 2);
    } else if (c < 0x10000) {
      out += "\\u";
      appendHex(out, c, 4);
    } else {
      out += "\\U";
      appendHex(out, c, 8);
    }
  }
  out += '"';
  return out;
}

// A missing file, a file too short to hold the byte and a value outside the table all read as
// index 0; other failures are errors.
Result<int64_t> readResolution(const std::string& gameDir) {
  std::string path = optionFilePath(gameDir);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    Error e = pathError("open", path, errno);
    if (e.is(ErrorKind::notExist)) return int64_t{0};
    return Error::wrap("File reading error: ", e);
  }
  unsigned char b = 0;
  ssize_t n;
  // A signal can interrupt the call before anything is read; that is no failure, so it is tried
  // again.
  do {
    n = ::pread(fd.get(), &b, 1, kResolutionOffset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::wrap("File reading error: ", pathError("read", path, errno));
  if (n == 0) return int64_t{0};  // the game has not written the byte yet
  if (b >= resolutionTable().size()) return int64_t{0};
  return int64_t{b};
}

// Never fails as a whole: a setting that cannot be read keeps its default, and its problem becomes
// a line in Error, which stays empty when both reads succeed.
OptionsState readOptions(const std::string& gameDir) {
  OptionsState s;
  s.Resolutions = resolutionTable();
  s.OutputAPIs = outputAPITable();
  std::vector<std::string> problems;

  if (Result<int64_t> index = readResolution(gameDir))
    s.ResolutionIndex = *index;
  else
    problems.push_back(index.error().text());

  if (Result<std::string> api = readIniValue(wrapperConfPath(gameDir), kConfSection, kConfKey))
    s.OutputAPI = std::move(*api);
  else if (api.error().is(ErrorKind::notExist))
    problems.push_back("Load dgVoodoo.conf error.");
  else
    problems.push_back(api.error().text());

  for (size_t i = 0; i < problems.size(); i++) {
    if (i) s.Error += '\n';
    s.Error += problems[i];
  }
  return s;
}

Error writeResolution(const std::string& gameDir, int64_t index) {
  if (index < 0 || index >= static_cast<int64_t>(resolutionTable().size()))
    return Error("invalid resolution index " + std::to_string(index));
  std::string path = optionFilePath(gameDir);
  // The file belongs to the game: never create it, change only the one byte.
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) {
    Error e = pathError("open", path, errno);
    if (e.is(ErrorKind::notExist))
      return Error("ไม่พบไฟล์ data\\Display\\OptionFile.bin (กรุณาเข้าเกมหนึ่งครั้งก่อน)",
                   ErrorKind::notExist);
    return e;
  }
  // The range check above keeps the index between 0 and 4, so it fits in the byte.
  unsigned char b = static_cast<unsigned char>(index);
  ssize_t n;
  do {
    n = ::pwrite(fd.get(), &b, 1, kResolutionOffset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return pathError("write", path, errno);
  if (n == 0) return Error("write " + path + ": short write");
  // Closing can report a write error that pwrite did not, so it is done here, where the result can
  // still be returned.
  if (fd.close() != 0) return pathError("close", path, errno);
  return {};
}

// The name must match a table entry exactly, case included. A rejected one is quoted in the error
// so that stray characters can be seen.
Error writeOutputAPI(const std::string& gameDir, const std::string& name) {
  const auto& table = outputAPITable();
  if (std::find(table.begin(), table.end(), name) == table.end())
    return Error("invalid OutputAPI " + quoteText(name));
  return writeIniValue(wrapperConfPath(gameDir), kConfSection, kConfKey, name);
}

OptionsState App::GetOptions() { return readOptions(config().GameDir); }
Error App::SetResolution(int64_t index) { return writeResolution(config().GameDir, index); }
Error App::SetOutputAPI(const std::string& name) { return writeOutputAPI(config().GameDir, name); }

}  // namespace vorn
