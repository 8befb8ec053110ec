// Parsing vorn-server's command line, and its usage text.
#include "vorn-server/server_options.h"

#include <algorithm>
#include <charconv>

namespace vorn::server {
namespace {

// Accepts s only when all of it is one decimal number within lo..hi, both ends included.
// from_chars takes no leading space or plus sign and stops at the first other character, so "80x"
// fails the end check and an empty string fails with an error code. Overflow of long is reported
// through ec too. out is written only on success.
bool parseLong(const std::string& s, long lo, long hi, long& out) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// "host:port", "[v6]:port" or ":port".
Error parseListen(const std::string& v, ServerOptions& o) {
  std::string host, port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port. For
  // "[::1]:2021" close is 4, so host is the 3 characters from index 1, "::1", and port starts at
  // index 6, "2021".
  if (!v.empty() && v[0] == '[') {
    auto close = v.find(']');
    // The size test must come before v[close + 1], or "[::1]" with nothing behind the bracket
    // would be indexed past its last character.
    if (close == std::string::npos || close + 1 >= v.size() || v[close + 1] != ':')
      return Error("--listen: expected [address]:port, got \"" + v + "\"");
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
  } else {
    // Without brackets the last colon separates the port. A bare "2021" has no colon and is
    // refused rather than taken as a port; ":2021" gives an empty host.
    auto colon = v.rfind(':');
    if (colon == std::string::npos)
      return Error("--listen: expected address:port, got \"" + v + "\"");
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
  long p = 0;
  if (!parseLong(port, 0, 65535, p)) return Error("--listen: bad port \"" + port + "\"");
  // An empty host means every IPv4 interface, which is wider than the loopback default used when
  // --listen is absent. o is changed only from here on, after both halves have been checked.
  o.host = host.empty() ? "0.0.0.0" : host;
  o.port = static_cast<int>(p);
  return {};
}

}  // namespace

Result<ServerOptions> parseServerOptions(const std::vector<std::string>& args) {
  // Starts with the defaults of ServerOptions; an option that is not given leaves its field alone.
  // When an option is repeated the last value wins, except for --trusted-proxy, which adds to its
  // list.
  ServerOptions o;
  // Starts at 1 because args[0] is the program's name, as in argv.
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Parsing goes on after --help and --version, so a bad argument later in the line is still
      // reported as an error.
      o.help = true;
      continue;
    }
    if (a == "--version") {
      o.version = true;
      continue;
    }
    // The first "=" ends the name, so a value may contain more of them: "--info=a=b.json" gives
    // the name "info" and the value "a=b.json". The "--" test below also guarantees that eq is at
    // least 2, which keeps eq - 2 from wrapping around.
    auto eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos)
      return Error("unknown argument \"" + a + "\" (options are --name=value; see --help)");
    std::string name = a.substr(2, eq - 2), v = a.substr(eq + 1);
    long n = 0;
    if (name == "root") {
      o.root = v;
    } else if (name == "listen") {
      if (Error e = parseListen(v, o)) return e;
    } else if (name == "prefix") {
      while (!v.empty() && v.back() == '/') v.pop_back();
      // Trailing slashes are already gone, so "download/" becomes "/download" and "/" becomes
      // empty. The routes append "/zip", "/check" and so on directly to the prefix and depend on
      // this form: a leading slash unless empty, and no slash at the end.
      if (!v.empty() && v[0] != '/') v = "/" + v;
      o.prefix = v;
    } else if (name == "groups") {
      o.groupsFile = v;
    } else if (name == "info") {
      o.infoFile = v;
    } else if (name == "release") {
      o.releaseDir = v;
    } else if (name == "min-version") {
      if (!parseLong(v, 0, 1000000000, n))
        return Error("--min-version: not a number: \"" + v + "\"");
      o.minVersion = n;
    } else if (name == "threads") {
      if (!parseLong(v, 1, 1024, n))
        return Error("--threads: expected 1 to 1024, got \"" + v + "\"");
      // The range check above makes this narrowing cast lossless; the other int fields rely on
      // their bounds in the same way. Raising a bound past the range of int would break that.
      o.threads = static_cast<int>(n);
    } else if (name == "rescan") {
      if (!parseLong(v, 0, 86400, n)) return Error("--rescan: expected seconds, got \"" + v + "\"");
      o.rescanSeconds = static_cast<int>(n);
    } else if (name == "cache-dir") {
      o.cacheDir = v;
    } else if (name == "cache-memory") {
      // The upper bound is 1048576 MiB, which is 1 TiB; 0 is accepted too.
      if (!parseLong(v, 0, 1 << 20, n))
        return Error("--cache-memory: expected MiB, got \"" + v + "\"");
      o.cacheMemoryMiB = n;
    } else if (name == "trusted-proxy") {
      size_t from = 0;
      while (from <= v.size()) {
        // find returns npos when no comma is left, and min turns that into the end of the string.
        // For "a,b" the pieces are [0,1) and [2,3); then from is 4, past the size of 3, and the
        // loop ends.
        size_t to = std::min(v.find(',', from), v.size());
        // Empty pieces, from a doubled or trailing comma or an empty value, are dropped instead of
        // being stored as an empty address.
        if (to > from) o.trustedProxies.push_back(v.substr(from, to - from));
        from = to + 1;
      }
    } else if (name == "per-client") {
      if (!parseLong(v, 0, 100000, n))
        return Error("--per-client: expected 0 to 100000, got \"" + v + "\"");
      o.perClient = static_cast<int>(n);
    } else if (name == "max-connections") {
      if (!parseLong(v, 1, 100000, n))
        return Error("--max-connections: expected 1 to 100000, got \"" + v + "\"");
      o.maxConnections = static_cast<int>(n);
    } else if (name == "request-timeout") {
      if (!parseLong(v, 1, 3600, n))
        return Error("--request-timeout: expected seconds, got \"" + v + "\"");
      o.requestSeconds = static_cast<int>(n);
    } else if (name == "min-rate") {
      // The bound of 2^40 needs a 64-bit long, as on 64-bit Linux.
      if (!parseLong(v, 0, 1L << 40, n))
        return Error("--min-rate: expected bytes per second, got \"" + v + "\"");
      o.minRate = n;
    } else if (name == "keep-releases") {
      if (!parseLong(v, 0, 16, n))
        return Error("--keep-releases: expected 0 to 16, got \"" + v + "\"");
      o.keepReleases = static_cast<int>(n);
    } else if (name == "tls-cert") {
      o.tlsCert = v;
    } else if (name == "tls-key") {
      o.tlsKey = v;
    } else {
      // An unknown name is an error rather than ignored, so a misspelt option stops the parse
      // instead of silently leaving a default in force.
      return Error("unknown option --" + name + " (see --help)");
    }
  }
  // Comes before the checks on required options, so that --help or --version works without --root.
  if (o.help || o.version) return o;
  if (o.root.empty()) return Error("--root=DIR is required (see --help)");
  // True when exactly one of the two is set. It has to wait until the loop is done, since they may
  // come in either order. An empty value, as in "--tls-key=", counts as not given.
  if (o.tlsCert.empty() != o.tlsKey.empty()) return Error("--tls-cert and --tls-key go together");
  return o;
}

std::string serverUsageLine() {
  return "Usage: vorn-server --root=DIR [--name=value...] [--version] [--help]";
}

// The defaults and limits in this text are typed by hand, not taken from ServerOptions or the
// parser, so a change there must be repeated here. The raw string keeps line breaks and quotes as
// they stand and ends at the first closing parenthesis followed directly by a double quote, so
// that pair must not occur in the text.
std::string serverUsage() {
  return R"(Usage: vorn-server --root=DIR [options]

Serves DIR to Vorn launchers and to vorn-update. With no other option it answers
at the launcher's built-in address, http://127.0.0.1:2021/download.

Options:
  --root=DIR          game folder to serve (required)
  --listen=ADDR:PORT  address to listen on (default 127.0.0.1:2021; [::1]:2021
                      for IPv6; port 0 picks a free one, printed at start)
  --prefix=PATH       path in front of every endpoint (default /download; "" or
                      "/" serves at the top)
  --groups=FILE       groups file: which files form which update group and which
                      are checked on every run (format below)
  --info=FILE         JSON info document served at PREFIX/info (news, banner,
                      links, players); re-read whenever it changes. Without it
                      PREFIX/info answers 404.
  --release=DIR       signed release made by vorn-release: serves
                      DIR/manifest.json and DIR/manifest.json.minisig at
                      PREFIX/manifest.json and PREFIX/manifest.json.minisig,
                      re-read on SIGHUP, and logs every difference between
                      DIR's manifest and the game folder at start and after
                      each scan; DIR/store/ (the chunk store of big files)
                      is served read-only at PREFIX/store/
  --min-version=N     lowest launcher version accepted (default 1); older ones
                      get 426 on PREFIX/version/ID/VERSION
  --threads=N         event threads (default 4); connections do not hold one,
                      so this is about CPU cores, not about clients
  --rescan=SECONDS    full metadata scan period as a safety net for missed
                      change events (default 30, 0 = never)
  --cache-dir=DIR     folder for the compressed form of each file, made once
                      and kept across restarts (default: a private folder
                      that is removed at exit)
  --cache-memory=MiB  compressed forms also kept in memory (default 16)
  --trusted-proxy=ADDR[,ADDR...]
                      load balancers whose X-Forwarded-For names the client in
                      the log; they are also exempt from --per-client
  --per-client=N      connections one client address may hold (default 16,
                      0 = no limit)
  --max-connections=N connections in all (default 512)
  --request-timeout=S a request's head and body must arrive within S seconds
                      of its first byte (default 30)
  --min-rate=BYTES    a download slower than this on average over 20 s is
                      ended (default 2048; 0 = never)
  --keep-releases=N   after the root link is switched to a new release folder,
                      the N releases before it stay served to launchers whose
                      file list came from them (default 1); others get 409
  --tls-cert=FILE --tls-key=FILE
                      serve HTTPS with this PEM certificate and key
  --version           print the version and exit
  --help              this text

Endpoints (under PREFIX):
  GET  /version/ID/VERSION  200 if VERSION >= --min-version, else 426
  GET  /check               the grouped file list as JSON
  POST /zip                 JSON array of listed entries -> zip of those files
  GET  /info                the --info document
  GET  /manifest.json       the --release manifest (ETag; revalidated each time)
  GET  /manifest.json.minisig  its signature (ETag; cached up to 60 s)
  GET  /store/index/xx/SHA256.json, /store/chunks/xx/SHA256[.z]
                            the release's chunk store (immutable; cached a year)

The file list is computed at start, kept in memory, and recomputed when DIR
changes (change events, a periodic scan, or SIGHUP, which also re-reads the
groups file, resolves DIR again when it is a symbolic link and re-hashes every
file).

Publishing a release: copy it to a new folder beside the current one, check
it, point the link given as --root at it (ln -s rel2 current.new &&
mv -T current.new current), then send SIGHUP (systemctl reload vorn-server).
The new list is built while the old one is served and replaces it in one
step. Keep the old folder until downloads that began before have ended. SIGINT/SIGTERM stop the server; running
groups file, the --release files and re-hashes every file). SIGINT/SIGTERM stop the server; running
downloads get a few seconds to finish.

Groups file format (UTF-8 text, one rule per line):
  # comment                 blank lines and lines starting with # are ignored
  [name]                    starts a new group (name is only for the log)
  yes PATTERN               files matching PATTERN belong to the current group
                            and are verified by CRC-32 on every launcher run
  no PATTERN                files matching PATTERN belong to the current group
                            and are fetched only when missing (use this for
                            files players change, such as option files)
  skip PATTERN              files matching PATTERN are not served at all
Rules are tried in file order; the first matching rule decides. Files that match
no rule are not served (the log counts them). PATTERN is matched against the
file's path relative to DIR with "/" separators: "*" matches within one path
element, "?" one character, "**" any number of whole elements ("data/**" is
everything below data, "**/*.txt" every .txt file). Groups are served in file
order and each group's files in name order; groups without files are left out.
Without --groups every file is served in one group with repeat "yes".
An empty list tells launchers they are outdated, so never serve an empty DIR.
)";
}

}  // namespace vorn::server
