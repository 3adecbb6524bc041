#include "tls/SecretsBlock.h"

#include <algorithm>

#include "platform/File.h"
#include "util/ByteReader.h"

namespace orvanta::tls {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;  // the same in both byte orders
constexpr std::uint32_t kSecretsBlockType = 0x0000000A;
constexpr std::uint32_t kTlsKeyLog = 0x544C534B;  // "TLSK"
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::size_t kBlockHeader = 8;     // type, total length
constexpr std::size_t kSectionPrefix = 12;  // type, total length, byte-order magic
constexpr std::uint32_t kSmallestBlock = 12;
constexpr std::uint32_t kSmallestSection = 28;

}  // namespace

SecretsWalk SecretsBlockReader::Feed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty() && state_ == SecretsWalk::Reading) {
    if (collect_ > 0) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(collect_, bytes.size()));
      body_.insert(body_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      collect_ -= n;
      bytes = bytes.subspan(n);
      if (collect_ == 0) SecretsBody();
      continue;
    }
    if (skip_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
      skip_ -= n;
      bytes = bytes.subspan(n);
      continue;
    }
    // A block header, perhaps across pieces: 8 bytes, 12 for a section header (its magic).
    const std::size_t need = HeaderNeed();
    const std::size_t n = std::min(need - header_size_, bytes.size());
    std::copy_n(bytes.begin(), n, header_.begin() + static_cast<std::ptrdiff_t>(header_size_));
    header_size_ += n;
    bytes = bytes.subspan(n);
    if (header_size_ == HeaderNeed()) StartBlock();
  }
  return state_;
}

std::size_t SecretsBlockReader::HeaderNeed() const {
  util::ByteReader r(std::span<const std::uint8_t>(header_.data(), header_size_));
  return header_size_ >= 4 && r.BE32(0) == kSectionHeader ? kSectionPrefix : kBlockHeader;
}

void SecretsBlockReader::StartBlock() {
  util::ByteReader r(std::span<const std::uint8_t>(header_.data(), header_size_));
  const bool section = r.BE32(0) == kSectionHeader;
  if (section) {
    const std::uint32_t magic = r.LE32(8);
    if (magic == kByteOrderMagic) {
      little_endian_ = true;
    } else if (r.BE32(8) == kByteOrderMagic) {
      little_endian_ = false;
    } else {
      state_ = first_block_ ? SecretsWalk::NotPcapng : SecretsWalk::Malformed;
      return;
    }
  } else if (first_block_) {
    state_ = SecretsWalk::NotPcapng;
    return;
  }
  const std::uint32_t type = little_endian_ ? r.LE32(0) : r.BE32(0);
  const std::uint32_t length = little_endian_ ? r.LE32(4) : r.BE32(4);
  if (length < (section ? kSmallestSection : kSmallestBlock) || length % 4 != 0) {
    state_ = SecretsWalk::Malformed;
    return;
  }
  first_block_ = false;
  ++counts_.Blocks;
  if (type == kSecretsBlockType && !section) {
    const std::uint32_t body = length - kSmallestBlock;
    if (body > kMaxSecretsBlock) {
      ++counts_.Unreadable;
      skip_ = length - header_size_;
    } else {
      body_.clear();
      collect_ = body;
      if (body == 0) SecretsBody();
    }
  } else {
    skip_ = length - header_size_;
  }
  header_size_ = 0;
}

void SecretsBlockReader::SecretsBody() {
  skip_ = 4;  // the trailing copy of the total length
  util::ByteReader r(body_);
  const std::uint32_t type = little_endian_ ? r.LE32(0) : r.BE32(0);
  const std::uint32_t length = little_endian_ ? r.LE32(4) : r.BE32(4);
  const auto secrets = r.Bytes(8, length);
  if (!r.ok()) {
    ++counts_.Unreadable;
  } else if (type == kTlsKeyLog) {
    ++counts_.TlsBlocks;
    parser_.Feed(secrets);
    parser_.Finish();
  } else {
    ++counts_.OtherSecrets;
  }
  body_.clear();
  body_.shrink_to_fit();
}

SecretsWalk ReadSecretsOfFile(std::u16string_view path, KeyLogParser& parser,
                              SecretsBlockCounts& counts) {
  SecretsBlockReader reader(parser);
  platform::FileHandle file = platform::FileHandle::Open(path, platform::OpenMode::ReadExisting);
  if (!file.IsOpen()) return SecretsWalk::NotPcapng;
  // The section header's first 12 bytes tell a pcapng; a pcap is read no further.
  std::vector<std::uint8_t> piece(kSectionPrefix);
  for (;;) {
    const std::int64_t n = file.Read(piece);
    if (n <= 0) break;
    if (reader.Feed(std::span(piece).first(static_cast<std::size_t>(n))) != SecretsWalk::Reading)
      break;
    if (piece.size() == kSectionPrefix) piece.resize(std::size_t{1} << 20);
  }
  counts = reader.Counts();
  return reader.State();
}

}  // namespace orvanta::tls
