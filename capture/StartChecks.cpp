#include "capture/StartChecks.h"

#include <cerrno>
#include <utility>

namespace orvanta::capture {
namespace {

// The save folder and the folders above it that do not exist, innermost first: what
// CreateFolderPath will make.
std::vector<std::u16string> MissingFolders(std::u16string_view folder) {
  std::vector<std::u16string> missing;
  std::u16string_view path = folder;
  while (!path.empty() && !platform::PathExists(path)) {
    missing.emplace_back(path);
    const auto cut = path.rfind(u'/');
    if (cut == std::u16string_view::npos || cut == 0) break;
    path = path.substr(0, cut);
  }
  return missing;
}

}  // namespace

PrefixVerdict CheckFilenamePrefix(std::u16string_view prefix) {
  if (prefix.find(u'/') != std::u16string_view::npos) return PrefixVerdict::HoldsSeparator;
  if (prefix == u"." || prefix == u"..") return PrefixVerdict::DotName;
  return PrefixVerdict::Usable;
}

SaveFolderClaim& SaveFolderClaim::operator=(SaveFolderClaim&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::move(other.lock_);
    made_ = std::move(other.made_);
    other.made_.clear();
  }
  return *this;
}

void SaveFolderClaim::Release() {
  lock_.Release();
  for (const std::u16string& folder : made_) {
    static_cast<void>(platform::RemoveEmptyFolder(folder));
  }
  made_.clear();
}

SaveFolderClaim ClaimSaveFolder(const StartRequest& request, StartFailure& failure) {
  failure = {};
  SaveFolderClaim claim;
  failure.Prefix = CheckFilenamePrefix(request.FilenamePrefix);
  if (failure.Prefix != PrefixVerdict::Usable) {
    failure.What = StartFailure::Kind::BadPrefix;
    return claim;
  }
  if (request.NeedsCaptureRight && !request.HoldsCaptureRight) {
    failure.What = StartFailure::Kind::NoCaptureRight;
    return claim;
  }
  claim.made_ = MissingFolders(request.SaveFolder);
  if (request.SaveFolder.empty()) {
    failure = {StartFailure::Kind::FolderNotCreated, PrefixVerdict::Usable, ENOENT, {}};
    return claim;
  }
  const platform::ErrorCode made = platform::CreateFolderPath(request.SaveFolder);
  if (made != 0 || !platform::IsDirectory(request.SaveFolder)) {
    // A path that exists but is no folder (a file in the way) leaves CreateFolderPath nothing
    // to do.
    failure = {StartFailure::Kind::FolderNotCreated,
               PrefixVerdict::Usable,
               made != 0 ? made : ENOTDIR,
               {}};
    claim.Release();
    return claim;
  }
  if (const platform::ErrorCode probe = platform::ProbeFolderWritable(request.SaveFolder);
      probe != 0) {
    failure = {StartFailure::Kind::FolderNotWritable, PrefixVerdict::Usable, probe, {}};
    claim.Release();
    return claim;
  }
  platform::ErrorCode error = 0;
  switch (claim.lock_.Lock(request.SaveFolder, failure.Holder, error)) {
    case platform::FolderLockResult::Locked:
      break;
    case platform::FolderLockResult::InUse:
      failure.What = StartFailure::Kind::FolderInUse;
      claim.Release();
      break;
    case platform::FolderLockResult::Failed:
      failure.What = StartFailure::Kind::LockFailed;
      failure.Error = error;
      claim.Release();
      break;
  }
  return claim;
}

}  // namespace orvanta::capture
