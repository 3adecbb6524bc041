#pragma once  // Private-profile (INI) files: keyed text values in named sections.
//
// Section and key names match without regard to ASCII letter case; the first matching section
// and the first matching key in it win. Lines whose first non-blank character is ";" are
// comments, lines before the first section and lines without "=" are kept but never match.
// Values are read trimmed of blanks, and a value enclosed in a pair of double or single quotes
// loses them. Files are read as UTF-8 (with or without a byte-order mark) or as UTF-16LE with a
// byte-order mark, and written as UTF-8 without one (but for a text that itself begins with the
// bytes of one, which keeps them behind a mark of its own). A write rewrites only the line it
// changes; every other line keeps its bytes, whatever they hold.
//
// A file is read and parsed once and its parsed copy kept (for the few files most recently
// used): a later call answers from the copy while the file's size, modification and change
// times (to the nanosecond), inode and device stay the same, and a write updates the copy with
// the file. Some changes leave all of these as they were (file systems stamp changes with a
// coarse clock, and writes through a shared memory mapping may not be stamped at once), so until
// two seconds have passed since a file's last stamped change every call reads its bytes again
// and parses them only when they differ. Calls from several threads are safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ProfileText.h"

namespace orvanta::platform {

/// Files larger than this are neither read nor rewritten.
inline constexpr std::int64_t kMaxProfileFileSize = 16 * 1024 * 1024;

/// The value of `key` in `section`, or `default_text` when the file, the section or the key is
/// missing. At most room - 1 characters are returned (room counts the terminator, as a text
/// buffer of that size would), one fewer where the cut would split a surrogate pair; room 0
/// gives the empty text.
[[nodiscard]] std::u16string ReadProfileString(std::u16string_view path,
                                               std::u16string_view section, std::u16string_view key,
                                               std::u16string_view default_text, std::size_t room);

/// The value read as an integer: leading blanks, an optional sign, then decimal digits up to the
/// first other character (none gives 0; the value wraps modulo 2^32). `default_value` when the
/// key is missing or its value is empty.
[[nodiscard]] std::int32_t ReadProfileInt(std::u16string_view path, std::u16string_view section,
                                          std::u16string_view key, std::int32_t default_value);

/// Writes key=value: replaces the first matching key's line in place, or adds the line at the
/// end of the first matching section, or adds the section with the line at the end of the file
/// (which is created when missing). A value that would lose characters when read back (blanks
/// at either end, a pair of enclosing quotes) is stored inside double quotes. False when the
/// file cannot be read or written, or when the section, key or value cannot be stored on one
/// line (empty key; key with "=" or blanks at either end; a line break anywhere; "]" in the
/// section name).
bool WriteProfileString(std::u16string_view path, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value);

/// Removes the first matching key's line from the first matching section. True when the file is
/// left without that key (also when it was not there).
bool DeleteProfileKey(std::u16string_view path, std::u16string_view section,
                      std::u16string_view key);

/// The whole file's text as it is now, for a caller that reads many keys from one version of
/// it (read for the caller, not kept). False when the file is missing or cannot be read; `text`
/// is then empty.
bool ReadProfileFile(std::u16string_view path, ProfileText& text);

/// Writes `text` as the whole file, for a file made in one go: created when missing, a regular
/// file replaced in place. False when the path names anything else or the write fails.
bool WriteProfileFile(std::u16string_view path, const ProfileText& text);

}  // namespace orvanta::platform
