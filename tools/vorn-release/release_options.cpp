// Parsing vorn-release's command line, and its usage text.
#include "vorn-release/release_options.h"

#include <limits>

#include "core/release/manifest.h"
#include "core/release/release_claim.h"

namespace vorn::release_tool {

// Fills a ReleaseOptions in two stages: a loop judges each argument by itself, then a switch
// checks that the chosen command has what it needs. Bare words are the command and, for verify
// alone, the release folder after it; the rest are flags and --name=value pairs in any order. A
// repeated option keeps its last value, except --public-key and --store-url, which collect. An
// option that the command has no use for is mostly accepted without effect. The usage texts below
// are fixed strings that must be kept in step with this parser.
Result<ReleaseOptions> parseReleaseOptions(const std::vector<std::string>& args) {
  using Command = ReleaseOptions::Command;
  ReleaseOptions o;
  bool serialGiven = false;
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    // Flags are compared whole, so "--help=1" falls through to the name and value part and is
    // refused there. The flag is only noted here: a wrong argument after it still makes the parse
    // fail.
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a == "--version") {
      o.version = true;
      continue;
    }
    if (a == "--no-store") {
      o.noStore = true;
      continue;
    }
    if (a == "--store") {
      o.checkStore = true;
      continue;
    }
    // rfind with position 0 tests whether the argument begins with "--". The first word that does
    // not is taken as the command, so "-x" in that place is reported as an unknown command.
    if (o.command == Command::none && a.rfind("--", 0) != 0) {
      if (a == "keygen") {
        o.command = Command::keygen;
      } else if (a == "make") {
        o.command = Command::make;
      } else if (a == "verify") {
        o.command = Command::verify;
      } else {
        return Error("unknown command \"" + a + "\" (keygen, make or verify)");
      }
      continue;
    }
    // Only the first bare word after verify is taken. A second one, or one after keygen or make,
    // falls through to the "unknown argument" error.
    if (o.command == Command::verify && a.rfind("--", 0) != 0 && o.releaseDir.empty()) {
      o.releaseDir = a;
      continue;
    }
    auto eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos)
      return Error("unknown argument \"" + a + "\" (options are --name=value; see --help)");
    // The split is at the first '=', so "--out=a=b" gives the name "out" and the value "a=b". The
    // leading "--" puts eq at 2 or higher, so eq - 2 cannot wrap round.
    std::string name = a.substr(2, eq - 2), v = a.substr(eq + 1);
    if (name == "out") {
      o.out = v;
    } else if (name == "root") {
      o.root = v;
    } else if (name == "groups") {
      o.groupsFile = v;
    } else if (name == "serial") {
      // The upper limit keeps the serial within a signed 64-bit number too. Zero is refused
      // because runMake reads a previous serial of 0 as "no release yet".
      if (!release::parseDecimal(v, uint64_t(std::numeric_limits<int64_t>::max()), o.serial) ||
          o.serial == 0)
        return Error("--serial: expected a whole number above 0, got \"" + v + "\"");
      serialGiven = true;
    } else if (name == "expires") {
      uint64_t days = 0;
      // Refusing 0 lets expiresDays == 0 mean "not given" in the check for make. The upper limit
      // keeps the cast to long exact even where long has 32 bits.
      if (!release::parseDecimal(v, 36500, days) || days == 0)
        return Error("--expires: expected days, 1 to 36500, got \"" + v + "\"");
      o.expiresDays = long(days);
    } else if (name == "product") {
      if (!release::validProductName(v))
        return Error("--product: 1 to 64 of A-Z a-z 0-9 . _ -, got \"" + v + "\"");
      o.product = v;
    } else if (name == "key") {
      o.keyFile = v;
    } else if (name == "public-key") {
      o.publicKeys.push_back(v);
    } else if (name == "store-url") {
      if (!release::validStoreUrl(v))
        return Error("--store-url: a URL or a relative reference ending in \"/\" (printable, "
                     "no spaces or quotes), got \"" + v + "\"");
      // Tested before the push, so the list can reach kMaxStores but not pass it. The order given
      // is kept, as it is the order in which launchers try the stores.
      if (o.storeUrls.size() >= release::kMaxStores)
        return Error("--store-url: at most " + std::to_string(release::kMaxStores) + " stores");
      o.storeUrls.push_back(v);
    } else {
      return Error("unknown option --" + name + " (see --help)");
    }
  }
  // Returns before the required options are checked, so "vorn-release --help" works alone. The
  // command may still be none here, which is why main looks at these two flags first.
  if (o.help || o.version) return o;
  // Names every Command and has no default, so a compiler that warns about unhandled enum values
  // points here when a command is added.
  switch (o.command) {
    case Command::none:
      return Error("a command is required: keygen, make or verify (see --help)");
    case Command::keygen:
      if (o.out.empty()) return Error("keygen: --out=NAME is required");
      break;
    case Command::make:
      // An empty value such as "--root=" counts as missing. --groups is not required, since a scan
      // without it puts all files in one group.
      if (o.root.empty() || o.out.empty() || o.keyFile.empty() || o.product.empty() ||
          !serialGiven || o.expiresDays == 0)
        return Error("make: --root, --serial, --expires, --product, --key and --out are required");
      // Without a store no file gets an index, and runMake would then leave the URLs out of the
      // manifest; the contradiction is refused instead of being dropped silently.
      if (o.noStore && !o.storeUrls.empty())
        return Error("make: --store-url names stores that --no-store leaves out");
      break;
    // --root stays optional: without it verify stops after the signature and the store.
    case Command::verify:
      if (o.publicKeys.empty()) return Error("verify: --public-key=RW... is required");
      if (o.releaseDir.empty()) return Error("verify: the release folder is required");
      break;
  }
  return o;
}

// main prints this line under a parse error, where the full text would bury the message.
std::string releaseUsageLine() {
  return "Usage: vorn-release keygen|make|verify --name=value... [--version] [--help]";
}

std::string releaseUsage() {
  // The sizes here are typed in, not taken from constants such as release::kChunkedFileMin, so a
  // change there must be repeated here. The same goes for "the 2 before it", which follows the
  // default keep count of collectStore. The raw string ends at the first parenthesis followed by a
  // quote, so the text must not contain that pair.
  return R"(Usage:
  vorn-release keygen --out=NAME
  vorn-release make --root=GAMEDIR [--groups=FILE] --serial=N --expires=DAYS
                    --product=NAME --key=NAME.key --out=RELEASEDIR
                    [--store-url=URL]... [--no-store]
  vorn-release verify --public-key=RW... RELEASEDIR [--root=GAMEDIR] [--groups=FILE]
                      [--store]

Signs releases of a game folder so that launchers install only what its
operator signed. Keys and signatures are minisign's (Ed25519): minisign can
sign and verify them too.

Commands:
  keygen   writes NAME.pub (the public key, for launchers) and NAME.key (the
           secret key, readable by its owner only, not encrypted: keep it off
           the server). Refuses to overwrite either.
  make     lists GAMEDIR as vorn-server lists it with the same --groups file,
           with the SHA-256 of every file, and writes RELEASEDIR/manifest.json
           and RELEASEDIR/manifest.json.minisig. The serial must be above the
           one already in RELEASEDIR; the release expires after DAYS days.
           Files of 8 MiB or more are also cut into chunks of 64 KiB to
           1 MiB (about 256 KiB on average, cut by content, so a change moves
           only the chunks around it) and written to RELEASEDIR/store/:
             chunks/xx/SHA256[.z]   each chunk once, named by its SHA-256,
                                    raw Deflate (.z) when that is smaller
             index/xx/SHA256.json   one index per big file: its chunks in order
             releases/SERIAL.json   the indexes each release needs
           Nothing there changes once written, so any static web server or
           CDN may serve RELEASEDIR with long cache times. Chunks already
           stored are not written again. After the new manifest is in place,
           make removes the chunks and indexes that neither this release nor
           the 2 before it need.
           --store-url=URL   where launchers fetch the store, tried in
                             order (repeatable); a relative reference is
                             taken from the manifest's URL. Default
                             "store/" (beside manifest.json).
           --no-store        no chunk store: launchers fetch every file
                             through the server's package request.
  verify   checks the signature against the public key (the RW... line of
           NAME.pub, or the file's path; repeatable) and, with --root, that
           GAMEDIR holds exactly the release's files. When RELEASEDIR/store
           exists it checks that each big file's index is there, matches its
           name and the file, and that its chunks are there with their sizes;
           --store also reads every chunk and checks its content (slower),
           and fails when the store is missing.

Then serve it: vorn-server --root=GAMEDIR --release=RELEASEDIR [--groups=FILE]
(vorn-server serves RELEASEDIR/store/ too; or let nginx or a CDN serve it:
see deploy/nginx/vorn.conf).

Exit status: 0 done, 1 failed (verify: a bad signature or a folder that
differs), 64 bad command line.
)";
}

}  // namespace vorn::release_tool
