#include "capture/UdpFlows.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include "util/ByteReader.h"
#include "util/InternetHeaders.h"

namespace orvanta::capture {

using namespace util;  // the reader and the header layout

namespace {

// The UDP header at `offset` of `ip` (a datagram cut to its IP length), its payload into `out`.
bool ReadUdp(ByteReader ip, std::size_t offset, UdpInfo& out) {
  out.SourcePort = ip.BE16(offset + kUdpSourcePortOffset);
  out.DestPort = ip.BE16(offset + kUdpDestPortOffset);
  const std::size_t length = ip.BE16(offset + kUdpLengthOffset);
  if (!ip.ok() || length < kUdpHeaderSize || !ip.Fits(offset, length)) return false;
  out.Payload = ip.Bytes(offset + kUdpHeaderSize, length - kUdpHeaderSize);
  return true;
}

std::uint64_t Mix(std::uint64_t h, std::uint64_t word) {
  h ^= word;
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

}  // namespace

bool DecodeUdpDatagram(std::span<const std::uint8_t> datagram, UdpInfo& out) {
  ByteReader r(datagram);
  const std::uint8_t version = r.U8(0) >> 4;
  if (!r.ok()) return false;
  if (version == kIpv4Version) {
    const std::size_t header = Ipv4HeaderLength(r.U8(kIpv4VersionIhlOffset));
    const std::size_t total = r.BE16(kIpv4TotalLengthOffset);
    const bool fragment = (r.BE16(kIpv4FragmentOffset) & kIpv4FragmentMask) != 0;
    if (!r.ok() || r.U8(kIpv4ProtocolOffset) != kIpProtocolUdp || fragment ||
        header < kIpv4MinHeaderSize || total < header || !r.Fits(0, total)) {
      return false;
    }
    out = {};
    std::copy_n(r.Bytes(kIpv4SourceOffset, 4).begin(), 4, out.Source.begin());
    std::copy_n(r.Bytes(kIpv4DestOffset, 4).begin(), 4, out.Dest.begin());
    return ReadUdp(ByteReader(r.Bytes(0, total)), header, out);
  }
  if (version != kIpv6Version) return false;
  const std::size_t payload_length = r.BE16(kIpv6PayloadLengthOffset);
  const std::size_t total = kIpv6HeaderSize + payload_length;
  // Payload length 0 is a jumbogram, whose length stands in a hop-by-hop option: not taken.
  if (!r.ok() || payload_length == 0 || !r.Fits(0, total)) return false;
  const auto bytes = datagram.first(total);
  Ipv6Transport transport;
  if (!WalkIpv6Headers(bytes, transport) || transport.Protocol != kIpProtocolUdp ||
      transport.Fragmented) {
    return false;
  }
  out = {};
  out.Ipv6 = true;
  ByteReader d(bytes);
  const auto source = d.Bytes(kIpv6SourceOffset, kIpv6AddressSize);
  const auto dest = d.Bytes(kIpv6DestOffset, kIpv6AddressSize);
  std::copy(source.begin(), source.end(), out.Source.begin());
  std::copy(dest.begin(), dest.end(), out.Dest.begin());
  return ReadUdp(d, transport.Offset, out);
}

UdpFlowTable::UdpFlowTable(std::int32_t capacity)
    : slots_(static_cast<std::size_t>(std::max(capacity, 1))) {
  // At most half the index in use: probe runs stay short.
  index_.assign(std::bit_ceil(slots_.size() * 2), -1);
  index_mask_ = index_.size() - 1;
  free_.reserve(slots_.size());
  Clear();
}

UdpFlowTable::Key UdpFlowTable::KeyOf(const UdpInfo& datagram, std::uint8_t& sender_end) {
  Key key;
  key.Ipv6 = datagram.Ipv6;
  const bool source_first =
      std::tie(datagram.Source, datagram.SourcePort) < std::tie(datagram.Dest, datagram.DestPort);
  sender_end = source_first ? 0 : 1;
  key.Address[sender_end] = datagram.Source;
  key.Port[sender_end] = datagram.SourcePort;
  key.Address[1 - sender_end] = datagram.Dest;
  key.Port[1 - sender_end] = datagram.DestPort;
  return key;
}

std::size_t UdpFlowTable::Home(const Key& key) const {
  std::uint64_t h = key.Ipv6 ? 1 : 0;
  for (const auto& address : key.Address) {
    ByteReader r(address);
    h = Mix(h, std::uint64_t{r.Raw32(0)} << 32 | r.Raw32(4));
    h = Mix(h, std::uint64_t{r.Raw32(8)} << 32 | r.Raw32(12));
  }
  h = Mix(h, std::uint64_t{key.Port[0]} << 16 | key.Port[1]);
  return static_cast<std::size_t>(h) & index_mask_;
}

UdpFlowTable::Found UdpFlowTable::Find(const UdpInfo& datagram) const {
  std::uint8_t sender_end = 0;
  const Key key = KeyOf(datagram, sender_end);
  for (std::size_t at = Home(key);; at = (at + 1) & index_mask_) {
    const std::int32_t index = index_[at];
    if (index < 0) return {};
    const Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (slot.Ends == key) {
      return {index, static_cast<std::uint8_t>(sender_end == slot.ClientEnd ? 0 : 1)};
    }
  }
}

std::size_t UdpFlowTable::PositionOf(std::int32_t index) const {
  std::size_t at = Home(slots_[static_cast<std::size_t>(index)].Ends);
  while (index_[at] != index) at = (at + 1) & index_mask_;
  return at;
}

std::int32_t UdpFlowTable::Add(const UdpInfo& datagram, std::uint32_t now, std::int32_t& ended) {
  ended = -1;
  if (free_.empty()) {
    ended = TakeIdle(now);
    if (ended < 0) {
      ++over_capacity_;
      return -1;
    }
  }
  const std::int32_t index = free_.back();
  free_.pop_back();
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  slot.Ends = KeyOf(datagram, slot.ClientEnd);
  slot.LastActivity = now;
  slot.Used = true;
  std::size_t at = Home(slot.Ends);
  while (index_[at] >= 0) at = (at + 1) & index_mask_;
  index_[at] = index;
  ListNewest(index);
  ++count_;
  return index;
}

void UdpFlowTable::Touch(std::int32_t index, std::uint32_t now) {
  if (!InUse(index)) return;
  slots_[static_cast<std::size_t>(index)].LastActivity = now;
  if (newest_ == index) return;
  Unlist(index);
  ListNewest(index);
}

void UdpFlowTable::Free(std::int32_t index) {
  if (!InUse(index)) return;
  // Backward-shift deletion: every entry after the hole in its probe run moves up unless its
  // home lies after the hole (cyclically), so no look-up stops early at the new empty entry.
  std::size_t hole = PositionOf(index);
  for (std::size_t at = (hole + 1) & index_mask_; index_[at] >= 0; at = (at + 1) & index_mask_) {
    const std::size_t home = Home(slots_[static_cast<std::size_t>(index_[at])].Ends);
    const bool home_past_hole = ((at - home) & index_mask_) < ((at - hole) & index_mask_);
    if (home_past_hole) continue;
    index_[hole] = index_[at];
    hole = at;
  }
  index_[hole] = -1;
  Unlist(index);
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  slot = Slot{};
  free_.push_back(index);
  --count_;
}

std::int32_t UdpFlowTable::TakeIdle(std::uint32_t now) {
  if (oldest_ < 0) return -1;
  const std::uint32_t last = slots_[static_cast<std::size_t>(oldest_)].LastActivity;
  if (last >= now || now - last <= kIdleMs) return -1;
  const std::int32_t index = oldest_;
  Free(index);
  return index;
}

void UdpFlowTable::Clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  std::fill(index_.begin(), index_.end(), -1);
  free_.clear();
  // Slot 0 is handed out first.
  for (auto i = static_cast<std::int32_t>(slots_.size()); i-- > 0;) free_.push_back(i);
  oldest_ = newest_ = -1;
  count_ = 0;
}

void UdpFlowTable::Unlist(std::int32_t index) {
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  (slot.Older >= 0 ? slots_[static_cast<std::size_t>(slot.Older)].Newer : oldest_) = slot.Newer;
  (slot.Newer >= 0 ? slots_[static_cast<std::size_t>(slot.Newer)].Older : newest_) = slot.Older;
  slot.Older = slot.Newer = -1;
}

void UdpFlowTable::ListNewest(std::int32_t index) {
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  slot.Older = newest_;
  slot.Newer = -1;
  (newest_ >= 0 ? slots_[static_cast<std::size_t>(newest_)].Newer : oldest_) = index;
  newest_ = index;
}

}  // namespace orvanta::capture
