#pragma once  // Path text helpers shared by every module; "/" is the separator.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvanta::util {

inline constexpr char16_t kPathSeparator = u'/';
/// The temporary name of a file being converted at a capture's stop: its path followed by this
/// suffix. A capture never names a file whose temporary name is taken.
inline constexpr std::u16string_view kTemporarySuffix = u"~0";
/// Room of a path field, terminator included; copies into path fields keep at most 259 chars.
inline constexpr std::size_t kMaxPath = 260;

/// The folder of a module path: the text before its last separator (empty when there is none).
[[nodiscard]] std::u16string FolderOfPath(std::u16string_view module_path);
/// folder + separator + name; the separator is left out when the folder is empty or already
/// ends with one.
[[nodiscard]] std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);
/// Appends `text` to `path` only when the total stays below 260 characters; returns whether it
/// did.
bool AppendBounded(std::u16string& path, std::u16string_view text);
/// The first 259 characters of `text`: what a path field keeps of a copy.
[[nodiscard]] std::u16string CutToPathField(std::u16string_view text);

}  // namespace orvanta::util
