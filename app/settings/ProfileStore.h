#pragma once  // One accessor that reads a section's keys into variables or writes them back, so
              // a single list of calls describes a settings file in both directions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ProfileText.h"

namespace orvanta::settings {

class ProfileStore {
 public:
  static constexpr std::int32_t kReadMode = 0;
  static constexpr std::int32_t kWriteMode = 1;

  /// Mode 0 reads the file into the callers' variables; any other value writes them to it.
  ProfileStore(std::int32_t mode, std::u16string_view file_path, std::u16string_view section);
  /// The same on a text in memory, which must outlive the store (for a file written in one go).
  ProfileStore(std::int32_t mode, platform::ProfileText& text, std::u16string_view section);

  // In read mode each operation fills its variable from the key (or with the default when the
  // key is missing); in write mode it writes the variable's value under the key.
  virtual std::int32_t LongValue(std::u16string_view key, std::int32_t& variable,
                                 std::int32_t default_value);
  virtual std::int32_t BoolValue(std::u16string_view key, std::int32_t& variable,
                                 std::int32_t default_value);
  /// Read: the profile-integer reading of the key; write: signed decimal text. Returns 1.
  virtual std::int32_t IntValue(std::u16string_view key, std::int32_t& variable,
                                std::int32_t default_value);
  /// The area as hexadecimal pairs ("0A FF 10"). Read: true when the key's text is not empty;
  /// write: whether the write succeeded.
  virtual bool BinaryValue(std::u16string_view key, std::span<std::uint8_t> area);
  /// `room` counts a terminator: at most room - 1 characters are read or written (a surrogate
  /// pair is kept whole or left out). Returns 1.
  virtual std::int32_t StringValue(std::u16string_view key, std::u16string& buffer,
                                   std::u16string_view default_text, std::size_t room);
  /// Widened without sign through the integer reading; the low 16 bits are stored back.
  virtual std::int32_t WordValue(std::u16string_view key, std::uint16_t& variable,
                                 std::uint16_t default_value);
  /// Widened with sign through LongValue; the low 16 bits are stored back.
  virtual std::int32_t ShortValue(std::u16string_view key, std::int16_t& variable,
                                  std::int16_t default_value);
  /// Removes the key from the section, in either mode. Returns 1.
  virtual std::int32_t DeleteKey(std::u16string_view key);

  [[nodiscard]] bool IsWriting() const { return mode_ != kReadMode; }
  /// True once any write of this store has failed.
  [[nodiscard]] bool WriteFailed() const { return write_failed_; }

 private:
  bool Write(std::u16string_view key, std::u16string_view value);
  [[nodiscard]] std::u16string ReadString(std::u16string_view key, std::u16string_view default_text,
                                          std::size_t room) const;

  std::int32_t mode_;
  std::u16string file_path_;
  platform::ProfileText* text_ = nullptr;  // none: the file at file_path_
  std::u16string section_;
  bool write_failed_ = false;
};

/// Text area of the hexadecimal form, in characters: 2,731 bytes fit.
inline constexpr std::size_t kBinaryTextRoom = 8192;
/// Each byte as two uppercase hexadecimal digits, one space between bytes; bytes beyond what
/// fits in kBinaryTextRoom characters are dropped.
[[nodiscard]] std::u16string EncodeBinaryText(std::span<const std::uint8_t> bytes);
/// Spaces are skipped; any other character starts a pair read as hexadecimal up to the first
/// non-digit ("4G" is 4, "G4" is 0). Stops when the area is full. Returns the bytes stored.
std::size_t DecodeBinaryText(std::u16string_view text, std::span<std::uint8_t> area);

}  // namespace orvanta::settings
