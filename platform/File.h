#pragma once  // File handles and file-system queries: the system's file services behind one API.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

/// A system error code (errno value); 0 means success.
using ErrorCode = int;

/// How a file is opened. The modes for the files of the save folder (capture files and the two
/// files of a conversion) open only regular files and never through a symbolic link, so that
/// nobody who can write into a shared save folder can send the captured or converted bytes
/// elsewhere, or stall the program with a named pipe: a link fails with ELOOP, anything but a
/// regular file with ENXIO (a folder with EISDIR).
enum class OpenMode {
  ReadExisting,       // read only; the file must exist
  ReadWriteAlways,    // read and write; opened if it exists, created otherwise; never truncated;
                      // save-folder rules
  WriteCreateAlways,  // write only; created, or truncated when it exists
  ReadExistingFile,   // ReadExisting with the save-folder rules
  WriteCreateFile,    // WriteCreateAlways with the save-folder rules
  CreateNewFile,      // read and write; created, and failing (EEXIST) when the path exists
                      // (whatever it is); save-folder rules
};

/// An owned open file; closed when destroyed. Positions are 64-bit byte offsets.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  /// Opens `path`; an invalid handle on failure, with the error in `error` when given. New files
  /// get mode 0664 less the umask: never writable by everyone, whatever the umask.
  static FileHandle Open(std::u16string_view path, OpenMode mode, ErrorCode* error = nullptr);

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  void Close();

  /// Reads up to bytes.size() bytes at the current position, retrying on interruption until
  /// the count is reached or the file ends. Returns the count read (0 at the end), -1 on error.
  std::int64_t Read(std::span<std::uint8_t> bytes);
  /// Writes all bytes at the current position. Returns the count written, -1 on error (a
  /// short count when the disk fills up).
  std::int64_t Write(std::span<const std::uint8_t> bytes);
  /// Positioned forms; the current position is not used or changed.
  std::int64_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes);
  std::int64_t WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  /// Reserves disk space for the bytes [offset, offset + length) without changing the file's
  /// size, so that a later write there cannot fail for want of space; false when the space is
  /// not there or the file system cannot reserve.
  bool ReserveSpace(std::uint64_t offset, std::uint64_t length);
  /// Gives back the space of [offset, offset + length) that lies past the file's end (a
  /// reservation not written); false on failure.
  bool ReleaseSpace(std::uint64_t offset, std::uint64_t length);
  /// The file's real size in bytes, -1 on failure. The first call right after Open (no other
  /// operation on the handle between) is answered by the open's own query of the file.
  [[nodiscard]] std::int64_t Size() const;
  /// The error of the last failed operation on this handle.
  [[nodiscard]] ErrorCode LastError() const { return last_error_; }
  /// The descriptor, for the platform layer's own use (readiness notifications).
  [[nodiscard]] int NativeHandle() const { return fd_; }

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
  ErrorCode last_error_ = 0;
  mutable std::int64_t size_at_open_ = -1;  // -1 once anything was done with the handle
};

/// True when the path's attributes can be read (a file, a folder or anything else).
[[nodiscard]] bool PathExists(std::u16string_view path);
[[nodiscard]] bool IsDirectory(std::u16string_view path);
/// The size of the file at `path`, -1 when it cannot be read.
[[nodiscard]] std::int64_t FileSizeOf(std::u16string_view path);
/// The bytes that can still be written to the file system holding `path` (as an unprivileged
/// writer may), -1 when it cannot be asked.
[[nodiscard]] std::int64_t AvailableSpace(std::u16string_view path);
/// The number of files this process may hold open at once (its soft limit), -1 when unknown.
[[nodiscard]] std::int64_t OpenFileLimit();
/// Appends the names of the entries of the folder `path` ("." and ".." left out) to `names`.
/// Returns 0 or the error.
ErrorCode ListFolder(std::u16string_view path, std::vector<std::u16string>& names);
/// Removes a file (not a folder). Returns 0 or the error.
ErrorCode DeletePath(std::u16string_view path);
/// Renames `from` to `to`; fails (EEXIST) when `to` exists instead of replacing it.
ErrorCode MovePathNoReplace(std::u16string_view from, std::u16string_view to);
/// Renames `from` to `to` in one step, replacing `to` when it exists (a file, or an empty folder
/// when `from` is a folder). Returns 0 or the error.
ErrorCode ReplacePath(std::u16string_view from, std::u16string_view to);
/// Creates one folder (its parent must exist), mode 0775 less the umask. Returns 0 or the error
/// (EEXIST when present).
ErrorCode CreateFolder(std::u16string_view path);
/// Creates `path` as a folder together with every missing parent ("/a/b/c" creates "/a", "/a/b"
/// and "/a/b/c" as far as they are missing), each as CreateFolder does. Nothing is done for a
/// path that exists, whatever it is. Returns 0, or the error of the first folder that could not
/// be created (a folder that appears meanwhile is no error); the caller checks that the path is
/// a folder afterwards (IsDirectory).
ErrorCode CreateFolderPath(std::u16string_view path);
/// What a path names, as the file system tells it apart from every other file.
struct FileIdentity {
  bool Exists = false;
  bool Regular = false;  // a regular file (a symbolic link not followed is none)
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  /// Both exist and are one file (one device, one inode: hard links included).
  [[nodiscard]] bool SameFile(const FileIdentity& other) const {
    return Exists && other.Exists && Device == other.Device && Inode == other.Inode;
  }
};
/// The identity of what `path` names: with `follow_links` the file a symbolic link leads to,
/// else the link itself. Exists is false when the path's attributes cannot be read.
[[nodiscard]] FileIdentity IdentityOf(std::u16string_view path, bool follow_links);
/// The executable's own full path.
[[nodiscard]] std::u16string ModulePath();
/// A short human-readable text for an error code.
[[nodiscard]] std::string ErrorText(ErrorCode error);

}  // namespace orvanta::platform
