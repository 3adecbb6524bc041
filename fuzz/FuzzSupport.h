#pragma once  // What the fuzz targets share: a checked reader over the input, a scratch folder per
              // process and a check that stops the run with a message.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "util/Utf16.h"

/// A property every input must keep; a broken one is a finding, so the run stops here.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace orvanta::fuzz {

/// Takes fields off the front of the input. Past the end every read gives 0 and Empty() is
/// true, so a target's loop ends on its own.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  [[nodiscard]] bool Empty() const { return pos_ >= bytes_.size(); }
  [[nodiscard]] std::size_t Left() const { return bytes_.size() - pos_; }

  std::uint8_t U8() { return Empty() ? 0 : bytes_[pos_++]; }
  std::uint16_t BE16() {
    const std::uint16_t high = U8();
    return static_cast<std::uint16_t>(high << 8 | U8());
  }
  std::uint32_t BE32() {
    const std::uint32_t high = BE16();
    return high << 16 | BE16();
  }
  /// Up to `n` bytes (fewer at the end of the input).
  std::span<const std::uint8_t> Take(std::size_t n) {
    const std::size_t k = n < Left() ? n : Left();
    const auto out = bytes_.subspan(pos_, k);
    pos_ += k;
    return out;
  }
  /// The rest of the input.
  std::span<const std::uint8_t> Rest() { return Take(Left()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

/// A folder of its own for the whole process, emptied by Clear() before each input and removed
/// at exit. It lies in $ORVANTA_FUZZ_SCRATCH when that is set (scripts/fuzz removes that folder
/// afterwards, with what crashed runs left), else in /dev/shm when there is one, to keep file
/// traffic off the disk.
class ScratchFolder {
 public:
  static ScratchFolder& Get() {
    static ScratchFolder folder;
    return folder;
  }
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
  [[nodiscard]] std::u16string Text(const std::string& name = {}) const {
    return util::FromUtf8(name.empty() ? path_.string() : (path_ / name).string());
  }
  /// Removes everything inside the folder; the folder itself stays (it is made again if an
  /// input removed it).
  void Clear() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
      std::filesystem::remove_all(entry.path(), ec);
    }
    std::filesystem::create_directory(path_, ec);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  ScratchFolder() {
    std::error_code ec;
    const char* chosen = std::getenv("ORVANTA_FUZZ_SCRATCH");
    const std::filesystem::path base =
        chosen != nullptr && *chosen != '\0'            ? std::filesystem::path(chosen)
        : std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path(ec);
    std::filesystem::create_directories(base, ec);
    std::string pattern = (base / "orvanta-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

/// Whether two files hold the same bytes. Converters may leave large sparse files (packet slots
/// far apart), so beyond 16 MiB only the sizes and the first and last 4 MiB are compared.
inline bool SameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a, ec_b;
  const auto size = std::filesystem::file_size(a, ec_a);
  if (ec_a || size != std::filesystem::file_size(b, ec_b) || ec_b) return false;
  constexpr std::uintmax_t kWhole = 16u << 20, kPart = 4u << 20, kChunk = 64u << 10;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  // Compared a chunk at a time, in buffers no larger than the files: most are small, and
  // filling megabytes of buffer for each would cost more than the comparison.
  const auto buffer_size = static_cast<std::size_t>(std::min(size, kChunk));
  std::vector<char> buffer_a(buffer_size), buffer_b(buffer_size);
  auto same_at = [&](std::uintmax_t offset, std::uintmax_t n) {
    in_a.seekg(static_cast<std::streamoff>(offset));
    in_b.seekg(static_cast<std::streamoff>(offset));
    while (n > 0) {
      const auto k = static_cast<std::streamsize>(std::min<std::uintmax_t>(n, buffer_size));
      if (!in_a.read(buffer_a.data(), k) || !in_b.read(buffer_b.data(), k)) return false;
      if (!std::equal(buffer_a.begin(), buffer_a.begin() + k, buffer_b.begin())) return false;
      n -= static_cast<std::uintmax_t>(k);
    }
    return true;
  };
  if (size <= kWhole) return same_at(0, size);
  return same_at(0, kPart) && same_at(size - kPart, kPart);
}

}  // namespace orvanta::fuzz
