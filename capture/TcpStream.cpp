#include "capture/TcpStream.h"

#include "capture/CaptureFiles.h"
#include "capture/CaptureReport.h"

#include <system_error>

namespace orvanta::capture {

bool TcpStream::OpenFile(std::int64_t* size) {
  // The file is used directly: the writes a writer thread has for it land first.
  const bool create = Facts != nullptr && Facts->Unmade;
  if (WrittenBehind != 0 && !create) CaptureFiles::WaitForFileWrites(Facts);
  if (!FileHandle.IsOpen()) {
    if (FilePath.empty()) return false;
    // A writer thread found a file of the name there when it came to create it: that file is
    // someone else's.
    if (Facts != nullptr && Facts->Failure == WriteFailure::OpenFailed &&
        Facts->FailureError == static_cast<int>(std::errc::file_exists)) {
      return false;
    }
    platform::ErrorCode error = 0;
    FileHandle = platform::FileHandle::Open(
        FilePathText(),
        create ? platform::OpenMode::CreateNewFile : platform::OpenMode::ReadWriteAlways, &error);
    if (FileHandle.IsOpen() && create) Facts->Unmade = false;
    if (!FileHandle.IsOpen()) {
      if (Facts != nullptr) {
        const WriteFailure failure = FailureOfError(error);
        Facts->NoteFailure(failure == WriteFailure::IoError ? WriteFailure::OpenFailed : failure,
                           error);
      }
      return false;
    }
    // The file was opened afresh: shorter than the bytes written to it, it is not the one
    // written (it was removed, and the open made a new one), or it was cut short.
    const std::uint64_t written_end = Facts != nullptr ? Facts->Written.HighestRange() : 0;
    if (size != nullptr || written_end > 0) {
      const std::int64_t now = FileHandle.Size();
      if (size != nullptr) *size = now;
      if (now >= 0 && static_cast<std::uint64_t>(now) < written_end) Facts->NoteRemoved();
    }
    return true;
  }
  if (size != nullptr) *size = FileHandle.Size();
  return true;
}

void TcpStream::NoteWrite(std::uint64_t offset, std::size_t count, std::int64_t written) {
  if (Facts == nullptr) return;
  if (written > 0) Facts->NoteWritten(offset, static_cast<std::uint64_t>(written));
  if (written != static_cast<std::int64_t>(count)) {
    const platform::ErrorCode error = FileHandle.LastError();
    Facts->NoteFailure(FailureOfError(error), error);
  }
}

void TcpStream::FlushPending() {
  PendingWrite* pending = Pending;
  if (pending == nullptr) return;
  if (pending->Files != nullptr && pending->Files->WritesBehind() && pending->Length > 0 &&
      !FilePath.empty() && Facts != nullptr && pending->Files->QueueFlush(*this)) {
    return;
  }
  Pending = nullptr;
  pending->Owner = nullptr;
  if (pending->FreeList != nullptr) pending->FreeList->push_back(pending);  // room reserved
  if (pending->Length == 0 || FilePath.empty()) return;
  const bool was_open = FileHandle.IsOpen();
  if (!OpenFile()) {
    AppendEnd = -1;
    return;
  }
  // Every held-back append began at the end the writes before it left, so each passed the
  // write rule; written together they give the file the same bytes.
  const std::span<const std::uint8_t> bytes(pending->Bytes.data(), pending->Length);
  const std::int64_t written = FileHandle.WriteAt(pending->Offset, bytes);
  NoteWrite(pending->Offset, bytes.size(), written);
  // AppendEnd already counts these bytes; a short write leaves the end unknown.
  if (written != static_cast<std::int64_t>(pending->Length)) AppendEnd = -1;
  if (!pending->CloseAfterWrite) return;
  if (pending->Files == nullptr) {
    FileHandle.Close();
  } else if (!was_open) {
    pending->Files->KeepOrClose(*this);  // kept open, or closed
  } else if (!pending->Files->KeepingOpen()) {
    FileHandle.Close();
  }
}

void TcpStream::CloseFile() {
  FlushPending();
  if (ReservedEnd >= 0 && !FilePath.empty()) {
    // Space reserved for appends that never came lies past the file's end: give it back.
    std::int64_t size = -1;
    if (OpenFile(&size) && size >= 0 && size < ReservedEnd) {
      (void)FileHandle.ReleaseSpace(static_cast<std::uint64_t>(size),
                                    static_cast<std::uint64_t>(ReservedEnd - size));
    }
  }
  FileHandle.Close();
  // A file kept open goes on taking writes after someone removed it: only its name tells. A
  // file that writer threads write is asked once their writes are done (FinishWrites).
  if (WrittenBehind == 0 && Facts != nullptr && Facts->Written.Bytes() > 0 &&
      !platform::PathExists(FilePathText()))
    Facts->NoteRemoved();
  if (WrittenBehind != 0) WrittenBehind = kBehindClosed;  // a second close asks nothing either
  AppendEnd = -1;
  ReservedEnd = -1;
}

}  // namespace orvanta::capture
