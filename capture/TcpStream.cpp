#include "capture/TcpStream.h"

#include "capture/CaptureFiles.h"

namespace orvanta::capture {

void TcpStream::FlushPending() {
  PendingWrite* pending = Pending;
  if (pending == nullptr) return;
  Pending = nullptr;
  pending->Owner = nullptr;
  if (pending->Length == 0 || FilePath.empty()) return;
  if (!FileHandle.IsOpen()) {
    FileHandle = platform::FileHandle::Open(FilePathText(), platform::OpenMode::ReadWriteAlways);
    if (!FileHandle.IsOpen()) {
      AppendEnd = -1;
      return;
    }
  }
  // Every held-back append began at the end the writes before it left, so each passed the
  // hole rule; written together they give the file the same bytes.
  const std::span<const std::uint8_t> bytes(pending->Bytes.data(), pending->Length);
  const std::int64_t written = FileHandle.WriteAt(pending->Offset, bytes);
  // AppendEnd already counts these bytes; a short write leaves the end unknown.
  if (written != static_cast<std::int64_t>(pending->Length)) AppendEnd = -1;
  if (pending->CloseAfterWrite) FileHandle.Close();
}

void TcpStream::CloseFile() {
  FlushPending();
  if (ReservedEnd >= 0 && !FilePath.empty()) {
    // Space reserved for appends that never came lies past the file's end: give it back.
    if (!FileHandle.IsOpen())
      FileHandle = platform::FileHandle::Open(FilePathText(), platform::OpenMode::ReadWriteAlways);
    const std::int64_t size = FileHandle.IsOpen() ? FileHandle.Size() : -1;
    if (size >= 0 && size < ReservedEnd) {
      (void)FileHandle.ReleaseSpace(static_cast<std::uint64_t>(size),
                                    static_cast<std::uint64_t>(ReservedEnd - size));
    }
  }
  FileHandle.Close();
  AppendEnd = -1;
  ReservedEnd = -1;
}

}  // namespace orvanta::capture
