#pragma once  // URL references of playlists and manifests: resolution against the playlist's own
              // URL and the normal form under which a segment's request URL and its playlist entry
              // compare equal.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::convert {

/// Longest URL handled; longer text resolves and normalises to the empty string.
inline constexpr std::size_t kMaxUrlLength = 8192;

/// Resolves `reference` against the absolute URL `base` by the standard reference resolution
/// (absolute references, "//host" scheme-relative ones, "/path" absolute-path ones, relative
/// paths with "./" and "../" segments merged with the base path and their dot segments
/// removed, query-only and fragment-only references). The query of the reference is kept. An
/// empty reference gives the base without its fragment. Leading and trailing white space of the
/// reference is ignored. Returns empty when either text is longer than kMaxUrlLength or when
/// the reference is relative and the base has no scheme.
[[nodiscard]] std::string ResolveUrl(std::string_view base, std::string_view reference);

/// The comparison form of an absolute URL: scheme and host in lower case, the default port
/// (80 for http, 443 for https) and an empty port dropped, percent-encoded unreserved
/// characters (letters, digits, "-", ".", "_", "~") decoded, other percent escapes written
/// with upper-case hex digits and a '%' that starts no escape written as "%25", dot segments
/// removed, an empty path written as "/", the fragment
/// dropped. User information and the query are kept as they are apart from the escapes. Text
/// that is not an absolute URL comes back with only its escapes normalised; text longer than
/// kMaxUrlLength comes back empty.
[[nodiscard]] std::string NormaliseUrl(std::string_view url);

}  // namespace orvanta::convert
