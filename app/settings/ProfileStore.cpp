#include "app/settings/ProfileStore.h"

#include "platform/Profile.h"
#include "util/Utf16.h"

namespace orvanta::settings {
namespace {

constexpr std::size_t kSectionRoom = 261;  // characters, terminator included

std::u16string CutToRoom(std::u16string_view text, std::size_t room) {
  return std::u16string(util::CutToUnits(text, room == 0 ? 0 : room - 1));
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

ProfileStore::ProfileStore(std::int32_t mode, std::u16string_view file_path,
                           std::u16string_view section)
    : mode_(mode),
      file_path_(file_path),  // used whole: a cut path would name another file
      section_(CutToRoom(section, kSectionRoom)) {}

ProfileStore::ProfileStore(std::int32_t mode, platform::ProfileText& text,
                           std::u16string_view section)
    : mode_(mode), text_(&text), section_(CutToRoom(section, kSectionRoom)) {}

bool ProfileStore::Write(std::u16string_view key, std::u16string_view value) {
  const bool ok = text_ != nullptr
                      ? text_->Write(section_, key, value) != platform::ProfileText::Change::Refused
                      : platform::WriteProfileString(file_path_, section_, key, value);
  if (!ok) write_failed_ = true;
  return ok;
}

std::int32_t ProfileStore::LongValue(std::u16string_view key, std::int32_t& variable,
                                     std::int32_t default_value) {
  return IntValue(key, variable, default_value);
}

std::int32_t ProfileStore::BoolValue(std::u16string_view key, std::int32_t& variable,
                                     std::int32_t default_value) {
  return IntValue(key, variable, default_value);
}

std::int32_t ProfileStore::IntValue(std::u16string_view key, std::int32_t& variable,
                                    std::int32_t default_value) {
  if (IsWriting()) {
    Write(key, util::DecimalText(variable));
  } else {
    variable = text_ != nullptr
                   ? text_->ReadInt(section_, key, default_value)
                   : platform::ReadProfileInt(file_path_, section_, key, default_value);
  }
  return 1;
}

bool ProfileStore::BinaryValue(std::u16string_view key, std::span<std::uint8_t> area) {
  if (IsWriting()) return Write(key, EncodeBinaryText(area));
  const std::u16string text = ReadString(key, u"", kBinaryTextRoom + 1);
  DecodeBinaryText(text, area);
  return !text.empty();
}

std::int32_t ProfileStore::StringValue(std::u16string_view key, std::u16string& buffer,
                                       std::u16string_view default_text, std::size_t room) {
  if (IsWriting()) {
    Write(key, CutToRoom(buffer, room));
  } else {
    buffer = ReadString(key, default_text, room);
  }
  return 1;
}

std::int32_t ProfileStore::WordValue(std::u16string_view key, std::uint16_t& variable,
                                     std::uint16_t default_value) {
  // The copy starts from the variable because write mode prints it. In read mode the key's number
  // replaces it and is cut to 16 bits, so 65537 is stored as 1.
  std::int32_t wide = variable;
  IntValue(key, wide, static_cast<std::int32_t>(default_value));
  if (!IsWriting()) variable = static_cast<std::uint16_t>(static_cast<std::uint32_t>(wide));
  return 1;
}

std::int32_t ProfileStore::ShortValue(std::u16string_view key, std::int16_t& variable,
                                      std::int16_t default_value) {
  // Widening keeps the sign, so -1 is written as "-1". When reading, 65535 and -1 share their low
  // 16 bits and both come back as -1.
  std::int32_t wide = variable;
  LongValue(key, wide, default_value);
  if (!IsWriting()) {
    variable =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(wide)));
  }
  return 1;
}

std::int32_t ProfileStore::DeleteKey(std::u16string_view key) {
  if (text_ != nullptr) {
    (void)text_->Delete(section_, key);
  } else if (!platform::DeleteProfileKey(file_path_, section_, key)) {
    write_failed_ = true;
  }
  return 1;
}

std::u16string ProfileStore::ReadString(std::u16string_view key, std::u16string_view default_text,
                                        std::size_t room) const {
  return text_ != nullptr
             ? text_->ReadString(section_, key, default_text, room)
             : platform::ReadProfileString(file_path_, section_, key, default_text, room);
}

std::u16string EncodeBinaryText(std::span<const std::uint8_t> bytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  // n bytes take 3n - 1 characters.
  const std::size_t fit = (kBinaryTextRoom + 1) / 3;
  // The last byte needs no space after it, hence the extra 1 in the division: 8193 / 3 = 2731
  // bytes, which take 3 * 2731 - 1 = 8192 characters.
  const std::size_t count = bytes.size() < fit ? bytes.size() : fit;
  std::u16string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back(u' ');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

std::size_t DecodeBinaryText(std::u16string_view text, std::span<std::uint8_t> area) {
  std::size_t stored = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u' ') {
      ++i;
      continue;
    }
    if (stored >= area.size()) break;
    unsigned value = 0;
    for (std::size_t k = 0; k < 2 && i + k < text.size(); ++k) {
      const int digit = HexDigit(text[i + k]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    area[stored++] = static_cast<std::uint8_t>(value & 0xFF);
    // Both places are consumed even when the pair ended early. In "4 5" the space ends the first
    // pair and is stepped over with it, giving 4 and 5; "123" gives 0x12 and 0x03.
    i += 2;
  }
  return stored;
}

}  // namespace orvanta::settings
