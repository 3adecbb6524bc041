#pragma once  // The packets a QUIC connection holds until their keys come: in arrival order, in
              // chunks of the TLS stage's hold pool, under the same budget.

#include <cstdint>
#include <span>

#include "quic/Packet.h"
#include "tls/HoldPool.h"

namespace orvanta::quic {

class HeldPackets {
 public:
  HeldPackets(tls::HoldPool& pool, tls::HoldAccount& account);

  /// Copies the packet in, with its sender, time and a byte of the caller's own; false
  /// (nothing kept) when the connection's or the pool's budget is spent, or the packet is
  /// larger than a chunk can take.
  [[nodiscard]] bool Push(Sender from, std::uint64_t time, std::uint8_t tag,
                          std::span<const std::uint8_t> packet);
  [[nodiscard]] bool Empty() const { return entries_.Empty(); }
  [[nodiscard]] std::size_t Count() const { return entries_.Count(); }
  [[nodiscard]] std::uint64_t Bytes() const { return entries_.Bytes(); }
  /// The first packet; only when not Empty(). Valid until Pop, Push or Clear.
  std::span<const std::uint8_t> Front(Sender& from, std::uint64_t& time, std::uint8_t& tag) const;
  void Pop() { entries_.Pop(); }
  void Clear() { entries_.Clear(); }

 private:
  tls::HeldEntries entries_;
};

}  // namespace orvanta::quic
