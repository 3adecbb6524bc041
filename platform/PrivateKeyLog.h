#pragma once  // The key log of a launched program: a file of the run's own that only the program's
              // user can read, removed at the stop or kept where the user asks.

// The program writes its TLS secrets into it (SSLKEYLOGFILE); the capture reads it as it grows.
// It lies in a folder of its own (mode 0700) made in the user's runtime folder
// ($XDG_RUNTIME_DIR, when that is a folder of the user's only) or else in the system's
// temporary folder; the folder and the file (mode 0600, made with O_EXCL, never through a
// link) belong to the program's user, who must be able to write it:
//
//   /run/user/1000/orvanta-keys-Q2x9Za/   0700 alice
//     keylog                              0600 alice

#include <cstdint>
#include <string>

#include "platform/File.h"

namespace orvanta::platform {

class PrivateKeyLog {
 public:
  PrivateKeyLog() = default;
  /// Removes the key log and its folder when they are still there.
  ~PrivateKeyLog();
  PrivateKeyLog(const PrivateKeyLog&) = delete;
  PrivateKeyLog& operator=(const PrivateKeyLog&) = delete;

  /// Makes the folder and the empty file for user `uid` and group `gid` (`runtime_folder`:
  /// XDG_RUNTIME_DIR's value, nullptr when unset; `temporary_folder`: where to make it
  /// otherwise, "/tmp" unless a test says). Returns 0 or the error (nothing is left then).
  ErrorCode Create(std::uint32_t uid, std::uint32_t gid, const char* runtime_folder,
                   const std::string& temporary_folder = "/tmp");
  /// The file's path; empty before Create and after Remove or KeepAs.
  [[nodiscard]] const std::string& Path() const { return path_; }
  /// Removes the file and its folder. Returns 0 or the error.
  ErrorCode Remove();
  /// Moves the file to `destination` (never over an existing file: EEXIST), keeping its owner
  /// and mode 0600, then removes the folder. On a failure the file stays where it was.
  ErrorCode KeepAs(const std::string& destination);

 private:
  std::string folder_;
  std::string path_;
  std::uint32_t uid_ = 0;
  std::uint32_t gid_ = 0;
};

}  // namespace orvanta::platform
