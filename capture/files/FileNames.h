#pragma once  // The names of one capture's files: the lowest free number for each extension.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/StringList.h"

namespace orvanta::capture {

/// Numbers tried for a capture file name: 0 to 99999.
inline constexpr std::int32_t kMaxFileNumber = 99999;

/// Hands out the names of a capture's files (folder + prefix + lowest free number + extension)
/// and keeps the lists of the paths handed out: all of them, and those of the three stream kinds
/// converted at the stop.
class FileNames {
 public:
  /// A new capture's folder and prefix (each cut to 259 characters); RtspFiles, MmsHttpFiles,
  /// WmvStreamFiles and AllFiles are emptied in that order.
  void Prepare(std::u16string_view save_folder, std::u16string_view filename_prefix);
  /// The lowest free path for `extension`, listed in AllFiles; empty when none can be had (too
  /// long, or every number taken: no existing file is ever written into). A name is free when
  /// no file of the name nor of the name with the converter's temporary suffix is there, and
  /// it was not handed out before in this capture (an open that failed made no file).
  /// `folder_read`: the save folder's names are read once (at the first name asked so) instead
  /// of asking the file system for each name tried; then a file that appears under a name
  /// after that is not seen here, and the file's creation must fail when it is there.
  [[nodiscard]] std::u16string Claim(std::u16string_view extension, bool folder_read);
  /// Empties the four lists (AllFiles last).
  void ClearLists();

  [[nodiscard]] const std::u16string& SaveFolder() const { return save_folder_; }
  [[nodiscard]] const std::u16string& FilenamePrefix() const { return filename_prefix_; }
  [[nodiscard]] util::StringList& RtspFiles() { return rtsp_files_; }
  [[nodiscard]] util::StringList& MmsHttpFiles() { return mms_http_files_; }
  [[nodiscard]] util::StringList& WmvStreamFiles() { return wmv_stream_files_; }
  [[nodiscard]] util::StringList& AllFiles() { return all_files_; }
  [[nodiscard]] const util::StringList& RtspFiles() const { return rtsp_files_; }
  [[nodiscard]] const util::StringList& MmsHttpFiles() const { return mms_http_files_; }
  [[nodiscard]] const util::StringList& WmvStreamFiles() const { return wmv_stream_files_; }
  [[nodiscard]] const util::StringList& AllFiles() const { return all_files_; }

 private:
  /// Makes listed_ count the paths of AllFiles again (the clean-up at a stop empties it).
  void SyncListed();
  [[nodiscard]] bool FolderHolds(std::u16string_view name, bool folder_read);

  std::u16string save_folder_;
  std::u16string filename_prefix_;
  util::StringList rtsp_files_;
  util::StringList mms_http_files_;
  util::StringList wmv_stream_files_;
  util::StringList all_files_;

  // The paths of AllFiles, for a constant-time test, and per extension the lowest number whose
  // name may be unlisted (every lower one is listed), so that naming the n-th file of a capture
  // does not walk the n names before it.
  struct ListedNames {
    std::unordered_set<std::u16string> paths;
    std::vector<std::pair<std::u16string, std::int32_t>> first_unlisted;  // extension, number
  };
  ListedNames listed_;
  // The names in the save folder, read once per capture (two look-ups of a name that is not
  // there per file were a sixth of a replay's reading thread).
  bool folder_listed_ = false;
  bool folder_list_usable_ = false;
  std::unordered_set<std::u16string> folder_names_;
};

}  // namespace orvanta::capture
