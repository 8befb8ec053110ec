// The server's info document: its fetch over HTTP, its bounded decoding and
// validation, the test for web URLs and the merge into what the page shows.
#include "core/info/info.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>
#include <utility>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/net/http_client.h"

namespace vorn {

namespace {

// ---- decoding ----

using Token = JsonReader::Token;

Error typeError(const std::string& where, const char* want) {
  return Error("info: bad JSON: " + where + " is not " + want);
}

Error syntaxError(const JsonReader& r) { return Error("info: bad JSON: " + r.error().text()); }

// A value of the wrong type, or the syntax error that ended the reading.
Error wrongValue(const JsonReader& r, Token t, const std::string& where, const char* want) {
  return t == Token::error ? syntaxError(r) : typeError(where, want);
}

// Reads a text field; null leaves it as it is.
Error readText(JsonReader& r, Token t, const std::string& where, std::string& out) {
  if (t == Token::null) return {};
  if (t != Token::string) return wrongValue(r, t, where, "a string");
  out = r.text();
  return {};
}

// Calls field(key, first token of its value) for each member of the object
// just begun; field answers the error that ends the reading.
template <class Field>
Error readObject(JsonReader& r, Field field) {
  for (;;) {
    Token t = r.next();
    if (t == Token::endObject) return {};
    if (t != Token::key) return syntaxError(r);
    std::string key = r.text();
    Token v = r.next();
    if (v == Token::error) return syntaxError(r);
    if (Error e = field(key, v)) return e;
  }
}

// A member that the record does not have: read over, at any type.
Error skipValue(JsonReader& r, Token v) { return r.skip(v) ? Error() : syntaxError(r); }

Error readNews(JsonReader& r, Token t, const std::string& where, NewsItem& out) {
  out = NewsItem{};
  if (t == Token::null) return {};
  if (t != Token::beginObject) return wrongValue(r, t, where, "an object");
  return readObject(r, [&](const std::string& k, Token v) -> Error {
    if (jsonKeyIs(k, "title")) return readText(r, v, where + ".title", out.Title);
    if (jsonKeyIs(k, "date")) return readText(r, v, where + ".date", out.Date);
    if (jsonKeyIs(k, "url")) return readText(r, v, where + ".url", out.URL);
    if (jsonKeyIs(k, "new")) {
      if (v == Token::boolean)
        out.New = r.boolean();
      else if (v != Token::null)
        return wrongValue(r, v, where + ".new", "a boolean");
      return {};
    }
    return skipValue(r, v);
  });
}

Error readNewsList(JsonReader& r, Token t, std::vector<NewsItem>& out) {
  if (t == Token::null) {
    out.clear();
    return {};
  }
  if (t != Token::beginArray) return wrongValue(r, t, "news", "a list");
  std::vector<NewsItem> rows;
  for (;;) {
    Token row = r.next();
    if (row == Token::endArray) break;
    rows.emplace_back();
    if (Error e = readNews(r, row, "news[" + std::to_string(rows.size() - 1) + "]", rows.back()))
      return e;
  }
  out = std::move(rows);
  return {};
}

Error readBanner(JsonReader& r, Token t, std::optional<BannerInfo>& out) {
  if (t == Token::null) {
    out.reset();  // a later null takes back an earlier banner
    return {};
  }
  if (t != Token::beginObject) return wrongValue(r, t, "banner", "an object");
  // A later duplicate "banner" key fills the same record, as the fields do.
  BannerInfo b = out.value_or(BannerInfo{});
  Error e = readObject(r, [&](const std::string& k, Token v) -> Error {
    if (jsonKeyIs(k, "image")) return readText(r, v, "banner.image", b.Image);
    if (jsonKeyIs(k, "title")) return readText(r, v, "banner.title", b.Title);
    if (jsonKeyIs(k, "subtitle")) return readText(r, v, "banner.subtitle", b.Subtitle);
    if (jsonKeyIs(k, "url")) return readText(r, v, "banner.url", b.URL);
    return skipValue(r, v);
  });
  if (e) return e;
  out = std::move(b);
  return {};
}

Error readLinks(JsonReader& r, Token t, std::map<std::string, std::string>& out) {
  if (t == Token::null) {
    out.clear();
    return {};
  }
  if (t != Token::beginObject) return wrongValue(r, t, "links", "an object");
  return readObject(r, [&](const std::string& k, Token v) -> Error {
    std::string url;
    if (Error e = readText(r, v, "links." + k, url)) return e;
    out[k] = std::move(url);
    return {};
  });
}

// A whole number as written: digits with an optional minus, nothing else.
Error readPlayers(JsonReader& r, Token t, std::optional<int64_t>& out) {
  if (t == Token::null) {
    out.reset();
    return {};
  }
  if (t != Token::number) return wrongValue(r, t, "players", "a whole number");
  const std::string& n = r.text();
  int64_t v = 0;
  auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  if (ec != std::errc() || end != n.data() + n.size())
    return typeError("players", "a 64-bit integer");
  out = v;
  return {};
}

}  // namespace

Result<remoteInfo> decodeRemoteInfo(std::string_view body) {
  JsonReader r(body, /*firstValueOnly=*/true);
  remoteInfo doc;
  Token t = r.next();
  if (t == Token::null) return doc;
  if (t != Token::beginObject) return wrongValue(r, t, "document", "an object");
  Error e = readObject(r, [&](const std::string& k, Token v) -> Error {
    if (jsonKeyIs(k, "news")) return readNewsList(r, v, doc.News);
    if (jsonKeyIs(k, "banner")) return readBanner(r, v, doc.Banner);
    if (jsonKeyIs(k, "links")) return readLinks(r, v, doc.Links);
    if (jsonKeyIs(k, "players")) return readPlayers(r, v, doc.Players);
    return skipValue(r, v);
  });
  if (e) return e;
  return doc;
}

// ---- URL test and merge ----

namespace {

// True when every character may appear in an RFC 3986 URI and every "%" starts
// an escape of two hex digits. libcurl tolerates more (for example "<", "|" or a
// lone "%") because browsers do; links handed to the system browser must not.
bool uriCharacters(std::string_view t) {
  static constexpr std::string_view allowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
      "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%') {
      if (i + 2 >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(t[i + 2])))
        return false;
      i += 2;
    } else if (allowed.find(t[i]) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

bool isWebURL(const std::string& text) {
  std::string_view t = trimWhiteSpace(text);
  if (t.empty() || !uriCharacters(t)) return false;
  // scheme "://" authority: the host-and-port part of the authority (after any
  // user information) must not be empty. A port alone fills it ("http://:80/"),
  // which libcurl refuses for want of a host, so that case stops here.
  std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || t.substr(colon + 1, 2) != "//") return false;
  std::string scheme(t.substr(0, colon));
  scheme = asciiLower(scheme);  // never the locale's idea of case
  if (scheme != "http" && scheme != "https") return false;
  std::string_view authority = t.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::size_t at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (hostPort.empty()) return false;
  if (hostPort.front() == ':')
    return hostPort.find_first_not_of("0123456789", 1) == std::string_view::npos;
  // libcurl checks the rest: host name characters, IP literals, the port.
  std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
  if (!url) return false;
  return curl_url_set(url.get(), CURLUPART_URL, std::string(t).c_str(), 0) == CURLUE_OK;
}

void merge(LauncherInfo& info, const remoteInfo& doc) {
  if (!doc.News.empty()) {
    std::vector<NewsItem> rows;
    for (const auto& row : doc.News) {
      if (trimWhiteSpace(row.Title).empty()) continue;
      NewsItem kept = row;
      if (!isWebURL(kept.URL)) kept.URL.clear();
      rows.push_back(std::move(kept));
    }
    info.News = std::move(rows);
  }
  if (doc.Banner) {
    BannerInfo b = *doc.Banner;
    if (!isWebURL(b.URL)) b.URL.clear();
    if (!isWebURL(b.Image)) b.Image.clear();
    info.Banner = std::move(b);
  }
  for (const auto& [key, url] : doc.Links) {
    auto it = info.Links.find(key);
    if (it != info.Links.end() && isWebURL(url)) it->second = url;
  }
}

// ---- fetch ----

namespace {

// The library's own settings, as any program's plain request would have
// them, with compressed answers offered and unpacked and the body capped.
HttpClientOptions infoClientOptions() {
  HttpClientOptions o = HttpClientOptions::plain();
  o.decompress = true;
  o.maxBodyBytes = infoMaxBytes;
  return o;
}

// "204 No Content" from "HTTP/1.1 204 No Content"; the code alone when the
// protocol carries no reason phrase.
std::string statusText(const std::string& statusLine, long code) {
  auto sp = statusLine.find(' ');
  if (sp != std::string::npos) {
    std::string rest = statusLine.substr(sp + 1);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    if (!rest.empty()) return rest;
  }
  return std::to_string(code);
}

}  // namespace

Result<remoteInfo> fetchRemoteInfo(const ContextPtr& parent, const std::string& base,
                                   std::chrono::milliseconds timeout) {
  // Plain variables rather than a structured binding: the lambdas below
  // capture ctx, which clang accepts for bindings only from version 16 on.
  auto timed = Context::withTimeout(parent, timeout);
  const ContextPtr ctx = std::move(timed.first);
  struct Release {
    CancelFunc f;
    ~Release() { f(); }
  } release{std::move(timed.second)};

  const std::string url = base + "/info";
  auto fail = [&url](const Error& cause) { return Error::wrap("Get \"" + url + "\": ", cause); };
  // A failed exchange names the context's end once it has ended, and the
  // library's short text otherwise.
  auto failed = [&](const Error& e) {
    if (ctx->cancelled()) return fail(ctx->err());
    return fail(e.cause() ? e.cause() : e);
  };
  if (ctx->cancelled()) return fail(ctx->err());

  HttpClient client(infoClientOptions());
  auto resp = client.get(ctx, url);
  if (!resp) return failed(resp.error());
  HttpResponse& r = **resp;
  if (r.status() != 200) return Error("info: " + statusText(r.statusLine(), r.status()));
  // The client ends the body at infoMaxBytes.
  std::string body;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = r.read(buf.data(), buf.size());
    if (!n) return failed(n.error());
    if (*n == 0) break;
    body.append(buf.data(), *n);
  }
  return decodeRemoteInfo(body);
}

}  // namespace vorn
