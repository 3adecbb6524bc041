#include "quic/HeldPackets.h"

#include <cstring>

namespace orvanta::quic {

namespace {

// A held packet's header: 0 sender (u8) | 1 tag (u8) | 2 time (u64).
constexpr std::size_t kPacketEntryHeader = 10;

}  // namespace

HeldPackets::HeldPackets(tls::HoldPool& pool, tls::HoldAccount& account)
    : entries_(pool, account, kPacketEntryHeader) {}

bool HeldPackets::Push(Sender from, std::uint64_t time, std::uint8_t tag,
                       std::span<const std::uint8_t> packet) {
  std::uint8_t header[kPacketEntryHeader];
  header[0] = static_cast<std::uint8_t>(from);
  header[1] = tag;
  std::memcpy(header + 2, &time, 8);
  return entries_.Push(header, packet);
}

std::span<const std::uint8_t> HeldPackets::Front(Sender& from, std::uint64_t& time,
                                                 std::uint8_t& tag) const {
  std::span<const std::uint8_t> header;
  const std::span<const std::uint8_t> packet = entries_.Front(header);
  from = static_cast<Sender>(header[0]);
  tag = header[1];
  std::memcpy(&time, header.data() + 2, 8);
  return packet;
}

}  // namespace orvanta::quic
