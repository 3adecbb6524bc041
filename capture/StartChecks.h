#pragma once  // What a start checks before it captures, for the GUI and the CLI alike: a usable
              // file-name prefix, the capture right, a save folder this process can write into
              // and that no other capture writes into. Nothing is left made when a check fails.

#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"
#include "platform/SaveFolder.h"

namespace orvanta::capture {

/// Whether a file-name prefix can begin the names of capture files inside the save folder.
enum class [[nodiscard]] PrefixVerdict{
    Usable,
    HoldsSeparator,  // a "/" would put the files into another folder, or into none
    DotName,         // "." and ".." name folders, never a file's beginning
};
PrefixVerdict CheckFilenamePrefix(std::u16string_view prefix);

struct StartRequest {
  std::u16string_view SaveFolder;
  std::u16string_view FilenamePrefix;
  bool NeedsCaptureRight = true;  // a live capture; a replay of a file needs none
  bool HoldsCaptureRight = true;  // platform::CaptureOpener::HoldsCaptureRight
};

/// The first check that failed.
struct StartFailure {
  enum class Kind {
    None,
    BadPrefix,          // Prefix says why
    NoCaptureRight,     // needed and not held
    FolderNotCreated,   // the save folder or a folder above it: Error
    FolderNotWritable,  // no file can be created in it: Error
    FolderInUse,        // another capture holds its lock: Holder
    LockFailed,         // the lock file cannot be made or locked: Error
  };
  Kind What = Kind::None;
  PrefixVerdict Prefix = PrefixVerdict::Usable;
  platform::ErrorCode Error = 0;
  platform::FolderHolder Holder;
};

/// The save folder as a started capture holds it: the folder's lock, and the folders the start
/// made. Destroying or releasing it lets the lock go and, unless Keep() was called, removes the
/// folders it made again (as far as they are empty).
class SaveFolderClaim {
 public:
  SaveFolderClaim() = default;
  ~SaveFolderClaim() { Release(); }
  SaveFolderClaim(SaveFolderClaim&&) noexcept = default;
  SaveFolderClaim& operator=(SaveFolderClaim&& other) noexcept;
  SaveFolderClaim(const SaveFolderClaim&) = delete;
  SaveFolderClaim& operator=(const SaveFolderClaim&) = delete;

  /// True when every check passed and the lock is held.
  [[nodiscard]] bool Held() const { return lock_.IsLocked(); }
  /// The capture started: the folders made stay when the claim goes.
  void Keep() { made_.clear(); }
  void Release();

 private:
  friend SaveFolderClaim ClaimSaveFolder(const StartRequest& request, StartFailure& failure);

  platform::FolderLock lock_;
  std::vector<std::u16string> made_;  // innermost first
};

/// Checks the prefix, then the capture right (when needed); makes the save folder with every
/// missing folder above it (platform::CreateFolderPath); checks that a file can be created in
/// it (platform::ProbeFolderWritable) and takes its lock (platform::FolderLock). Stops at the
/// first failure, which goes into `failure`, and removes what it made; the claim returned then
/// holds nothing.
[[nodiscard]] SaveFolderClaim ClaimSaveFolder(const StartRequest& request, StartFailure& failure);

}  // namespace orvanta::capture
