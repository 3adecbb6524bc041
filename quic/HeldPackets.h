#pragma once  // The packets a QUIC connection holds until their keys come: in arrival order, in
              // chunks of the TLS stage's hold pool, under the same budget.

#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "quic/Packet.h"
#include "tls/HoldPool.h"

namespace orvanta::quic {

class HeldPackets {
 public:
  HeldPackets(tls::HoldPool& pool, tls::HoldAccount& account) : pool_(pool), account_(account) {}
  ~HeldPackets() { Clear(); }
  HeldPackets(const HeldPackets&) = delete;
  HeldPackets& operator=(const HeldPackets&) = delete;

  /// Copies the packet in, with its sender, time and a byte of the caller's own; false
  /// (nothing kept) when the connection's or the pool's budget is spent, or the packet is
  /// larger than a chunk can take.
  [[nodiscard]] bool Push(Sender from, std::uint64_t time, std::uint8_t tag,
                          std::span<const std::uint8_t> packet);
  [[nodiscard]] bool Empty() const { return count_ == 0; }
  [[nodiscard]] std::size_t Count() const { return count_; }
  [[nodiscard]] std::uint64_t Bytes() const { return bytes_; }
  /// The first packet; only when not Empty(). Valid until Pop, Push or Clear.
  std::span<const std::uint8_t> Front(Sender& from, std::uint64_t& time, std::uint8_t& tag) const;
  void Pop();
  void Clear();

 private:
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Used = 0;
  };
  tls::HoldPool& pool_;
  tls::HoldAccount& account_;
  std::deque<Chunk> chunks_;
  std::size_t read_ = 0;
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace orvanta::quic
