#include "capture/files/FileNames.h"

#include <algorithm>
#include <new>

#include "platform/File.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::capture {

void FileNames::Prepare(std::u16string_view save_folder, std::u16string_view filename_prefix) {
  save_folder_ = util::CutToPathField(save_folder);
  filename_prefix_ = util::CutToPathField(filename_prefix);
  ClearLists();
  folder_listed_ = false;
  folder_list_usable_ = false;
  folder_names_.clear();
}

void FileNames::ClearLists() {
  rtsp_files_.Clear();
  mms_http_files_.Clear();
  wmv_stream_files_.Clear();
  all_files_.Clear();
}

void FileNames::SyncListed() {
  if (listed_.paths.size() == static_cast<std::size_t>(all_files_.Count())) return;
  listed_.paths.clear();
  listed_.first_unlisted.clear();
  for (std::int32_t i = 0; i < all_files_.Count(); ++i) listed_.paths.emplace(*all_files_.Get(i));
}

bool FileNames::FolderHolds(std::u16string_view name, bool folder_read) {
  // A name whose temporary file is there belongs to a capture whose conversion was interrupted
  // (its only copy may be that file, which the conversion of a new capture would delete as
  // stale).
  std::u16string temporary(name);
  temporary.append(util::kTemporarySuffix);
  if (folder_read && !folder_listed_) {
    folder_listed_ = true;
    std::vector<std::u16string> names;
    folder_list_usable_ = platform::ListFolder(save_folder_, names) == 0;
    try {
      if (folder_list_usable_) folder_names_.insert(names.begin(), names.end());
    } catch (const std::bad_alloc&) {
      folder_list_usable_ = false;
    }
  }
  if (folder_read && folder_list_usable_)
    return folder_names_.contains(std::u16string(name)) || folder_names_.contains(temporary);
  return platform::PathExists(util::JoinPath(save_folder_, name)) ||
         platform::PathExists(util::JoinPath(save_folder_, temporary));
}

std::u16string FileNames::Claim(std::u16string_view extension, bool folder_read) {
  SyncListed();
  auto entry = std::find_if(listed_.first_unlisted.begin(), listed_.first_unlisted.end(),
                            [&](const auto& e) { return e.first == extension; });
  if (entry == listed_.first_unlisted.end()) {
    listed_.first_unlisted.emplace_back(std::u16string(extension), 0);
    entry = listed_.first_unlisted.end() - 1;
  }
  // Numbers below first_unlisted are listed, so they are skipped as the search from 0 would
  // skip them; their names are no longer than the first one tried, so the length limits give
  // the same result too.
  for (std::int32_t n = entry->second; n <= kMaxFileNumber; ++n) {
    std::u16string name = filename_prefix_ + util::DecimalText(n);
    name.append(extension);
    if (name.size() >= util::kMaxPath) return {};
    if (save_folder_.size() + name.size() + 1 >= util::kMaxPath) return {};
    std::u16string path = util::JoinPath(save_folder_, name);
    // A name is handed out once per capture: the file appears only at its first successful
    // write, so a name whose open failed must not go to a second stream.
    if (listed_.paths.contains(path)) {
      if (n == entry->second) ++entry->second;
      continue;
    }
    if (FolderHolds(name, folder_read)) continue;
    if (all_files_.Append(path) >= 0) listed_.paths.insert(path);
    return path;
  }
  return {};
}

}  // namespace orvanta::capture
