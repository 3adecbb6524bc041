#include "convert/UrlReference.h"

#include <optional>
#include "util/Ascii.h"

namespace orvanta::convert {
namespace {

// The five parts of a URL reference: scheme ":" "//" authority path "?" query "#" fragment.
// Each optional part records whether it was present, since an empty query differs from none.
struct UrlParts {
  // Views into the text given to Split, which must outlive them; ResolveUrl mixes views of base
  // and reference in one value.
  std::string_view Scheme, Authority, Path, Query, Fragment;
  bool HasScheme = false, HasAuthority = false, HasQuery = false, HasFragment = false;
};

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

UrlParts Split(std::string_view text) {
  UrlParts parts;
  // The first delimiter decides: in "seg/1:2.ts" the slash comes before the colon, so the whole
  // text is a path and not a scheme.
  const std::size_t colon = text.find_first_of(":/?#");
  if (colon != std::string_view::npos && text[colon] == ':' && IsScheme(text.substr(0, colon))) {
    parts.HasScheme = true;
    parts.Scheme = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t end = text.find_first_of("/?#");
    parts.HasAuthority = true;
    parts.Authority = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  // The fragment is cut before the query, because a '?' after the '#' belongs to the fragment.
  const std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    parts.HasFragment = true;
    parts.Fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  const std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    parts.HasQuery = true;
    parts.Query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  parts.Path = text;
  return parts;
}

// Removes "." and ".." segments in one pass over the input; the output is a stack of segments
// kept in a string, so the cost is linear in the path.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // The slash that closes the ".." stays as the start of the next segment: with "/a/b" written
      // and "/../c" left, the input becomes "/c" and the output "/a", giving "/a/c". With no
      // segment left to drop, the output stays empty, so ".." cannot climb above the root.
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t last = output.rfind('/');
      output.resize(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // A leading slash moves with its segment, which is what lets the ".." case cut the output at
      // its last slash.
      const std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      const std::size_t n = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, n));
      input.remove_prefix(n);
    }
  }
  return output;
}

std::string Compose(const UrlParts& parts, std::string_view path) {
  std::string out;
  out.reserve(parts.Scheme.size() + parts.Authority.size() + path.size() + parts.Query.size() +
              parts.Fragment.size() + 6);
  if (parts.HasScheme) out.append(parts.Scheme).push_back(':');
  if (parts.HasAuthority) out.append("//").append(parts.Authority);
  out.append(path);
  if (parts.HasQuery) out.append("?").append(parts.Query);
  if (parts.HasFragment) out.append("#").append(parts.Fragment);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char l = util::AsciiLower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Decodes %XX of unreserved characters, writes the other escapes in upper case and a lone '%'
// as "%25".
void AppendEscapesNormalised(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside the text; a '%' with fewer than two characters after it takes
      // the lone-'%' path.
      const int high = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
      const int low = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        const char decoded = static_cast<char>(high * 16 + low);
        // Only unreserved characters may be decoded without changing the meaning: "%7e" becomes
        // "~", while "%2f" becomes "%2F", since a bare slash would split the path segment.
        if (IsUnreserved(decoded)) {
          out.push_back(decoded);
        } else {
          out.push_back('%');
          out.push_back(kHex[high]);
          out.push_back(kHex[low]);
        }
        i += 2;
        continue;
      }
      // A '%' that starts no escape stands for itself: written as one, so that decoding the
      // escapes after it cannot make a new escape of it in a second pass.
      out.append("%25");
      continue;
    }
    out.push_back(s[i]);
  }
}

}  // namespace

std::string ResolveUrl(std::string_view base, std::string_view reference) {
  reference = Trim(reference);
  base = Trim(base);
  if (base.size() > kMaxUrlLength || reference.size() > kMaxUrlLength) return {};
  const UrlParts r = Split(reference);
  // A reference with its own scheme stands alone, so this comes before the check that the base has
  // one.
  if (r.HasScheme) return Compose(r, RemoveDotSegments(r.Path));
  const UrlParts b = Split(base);
  if (!b.HasScheme) return {};
  UrlParts t;
  t.HasScheme = true;
  t.Scheme = b.Scheme;
  t.HasFragment = r.HasFragment;
  t.Fragment = r.Fragment;
  if (r.HasAuthority) {
    t.HasAuthority = true;
    t.Authority = r.Authority;
    t.HasQuery = r.HasQuery;
    t.Query = r.Query;
    return Compose(t, RemoveDotSegments(r.Path));
  }
  t.HasAuthority = b.HasAuthority;
  t.Authority = b.Authority;
  // An empty reference path keeps the base path untouched, and the base query too unless the
  // reference brings its own. The base fragment is never carried over.
  if (r.Path.empty()) {
    t.HasQuery = r.HasQuery || b.HasQuery;
    t.Query = r.HasQuery ? r.Query : b.Query;
    return Compose(t, b.Path);
  }
  t.HasQuery = r.HasQuery;
  t.Query = r.Query;
  if (r.Path.front() == '/') return Compose(t, RemoveDotSegments(r.Path));
  std::string merged;
  if (b.HasAuthority && b.Path.empty()) {
    merged = "/";
  } else {
    // The last segment of the base path gives way to the reference: "/a/list.m3u8" with "1.ts"
    // gives "/a/1.ts".
    const std::size_t slash = b.Path.rfind('/');
    if (slash != std::string_view::npos) merged = b.Path.substr(0, slash + 1);
  }
  merged.append(r.Path);
  return Compose(t, RemoveDotSegments(merged));
}

std::string NormaliseUrl(std::string_view url) {
  if (url.size() > kMaxUrlLength) return {};
  const UrlParts parts = Split(url);
  std::string out;
  out.reserve(url.size() + 1);
  if (!parts.HasScheme || !parts.HasAuthority) {
    AppendEscapesNormalised(out, url);
    return out;
  }
  for (char c : parts.Scheme) out.push_back(util::AsciiLower(c));
  const std::string scheme = out;
  out.append("://");
  std::string_view authority = parts.Authority;
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    AppendEscapesNormalised(out, authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  // The port follows the first colon after an IPv6 literal's closing bracket (a host name has
  // no colon of its own).
  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon =
      authority.find(':', bracket == std::string_view::npos ? 0 : bracket + 1);
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  std::string lowered_host;
  AppendEscapesNormalised(lowered_host, host);
  for (char& c : lowered_host) c = util::AsciiLower(c);
  out.append(lowered_host);
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  const bool default_port =
      port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!default_port) out.append(":").append(port);
  std::string path;
  AppendEscapesNormalised(path, parts.Path);
  path = RemoveDotSegments(path);
  out.append(path.empty() ? std::string_view("/") : std::string_view(path));
  if (parts.HasQuery) {
    out.push_back('?');
    AppendEscapesNormalised(out, parts.Query);
  }
  return out;
}

}  // namespace orvanta::convert
