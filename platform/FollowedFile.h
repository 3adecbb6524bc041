#pragma once  // Reading a file as another program appends to it (a TLS key log a browser writes
              // while the capture runs), without ever blocking the caller.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace orvanta::platform {

enum class [[nodiscard]] FollowResult : std::uint8_t{
    Bytes,      // bytes appended since the last call are in `out`
    Nothing,    // nothing new
    Missing,    // there is no such file (yet): it is looked for again at the next call
    Restarted,  // the file was truncated or replaced: `out` holds bytes from its start
    Error,      // it cannot be read (no rights, not a regular file); tried again next call
};

/// One followed file, read from its start. Meant to be asked from the capture's loop: a call
/// when nothing changed costs one non-blocking system call (with change notifications) or one
/// status query (without), and no call waits.
class FollowedFile {
 public:
  /// The most bytes one call hands over; more come at the next calls.
  static constexpr std::size_t kMaxRead = 1u << 20;

  virtual ~FollowedFile() = default;
  /// Replaces `out` with what was appended since the last call (at most kMaxRead bytes).
  virtual FollowResult ReadAppended(std::vector<std::uint8_t>& out) = 0;
};

/// The system's follower of `path` (Linux: inotify on the file's folder, a status query per
/// call where inotify is not to be had).
[[nodiscard]] std::unique_ptr<FollowedFile> FollowFile(std::u16string_view path);

}  // namespace orvanta::platform
