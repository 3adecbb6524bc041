#include "capture/TcpStream.h"

namespace orvanta::capture {

void TcpStream::FlushPending() {
  PendingWrite* pending = Pending;
  if (pending == nullptr) return;
  Pending = nullptr;
  pending->Owner = nullptr;
  if (pending->Length == 0 || FilePath.empty()) return;
  if (!FileHandle.IsOpen()) {
    FileHandle = platform::FileHandle::Open(FilePathText(), platform::OpenMode::ReadWriteAlways);
    OpenFileSize = -1;
    if (!FileHandle.IsOpen()) {
      AppendEnd = -1;
      return;
    }
  }
  // Every held-back append began at the end the writes before it left, so each passed the
  // hole rule; written together they give the file the same bytes.
  const std::span<const std::uint8_t> bytes(pending->Bytes.data(), pending->Length);
  const std::int64_t written = FileHandle.WriteAt(pending->Offset, bytes);
  const auto end = static_cast<std::int64_t>(pending->Offset + pending->Length);
  if (written == static_cast<std::int64_t>(pending->Length)) {
    if (OpenFileSize >= 0) OpenFileSize = std::max(OpenFileSize, end);
    // The rest of the space reserved for the buffer lies past the file's end: give it back.
    (void)FileHandle.ReleaseSpace(pending->Offset + pending->Length,
                                  PendingWrite::kSize - pending->Length);
  } else {
    OpenFileSize = -1;
    AppendEnd = -1;
  }
  if (pending->CloseAfterWrite) {
    FileHandle.Close();
    OpenFileSize = -1;
  }
}

void TcpStream::CloseFile() {
  FlushPending();
  FileHandle.Close();
  OpenFileSize = -1;
  AppendEnd = -1;
}

}  // namespace orvanta::capture
