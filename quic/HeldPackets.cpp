#include "quic/HeldPackets.h"

#include <cstring>

namespace orvanta::quic {

namespace {

// An entry: 0 packet size (u32) | 4 sender (u8) | 5 tag (u8) | 6 time (u64) | 14 the packet's
// bytes. Written and read by this file only.
constexpr std::size_t kEntryHeader = 14;

}  // namespace

bool HeldPackets::Push(Sender from, std::uint64_t time, std::uint8_t tag,
                       std::span<const std::uint8_t> packet) {
  const std::size_t need = kEntryHeader + packet.size();
  if (need > tls::HoldPool::kChunk) return false;
  if (chunks_.empty() || tls::HoldPool::kChunk - chunks_.back().Used < need) {
    if (account_.Chunks >= pool_.ChunksPerConnection()) return false;
    auto bytes = pool_.Take();
    if (!bytes) return false;
    ++account_.Chunks;
    chunks_.push_back(Chunk{std::move(bytes), 0});
  }
  Chunk& chunk = chunks_.back();
  std::uint8_t* at = chunk.Bytes.get() + chunk.Used;
  const std::uint32_t size = static_cast<std::uint32_t>(packet.size());
  std::memcpy(at, &size, 4);
  at[4] = static_cast<std::uint8_t>(from);
  at[5] = tag;
  std::memcpy(at + 6, &time, 8);
  std::memcpy(at + kEntryHeader, packet.data(), packet.size());
  chunk.Used += need;
  ++count_;
  bytes_ += packet.size();
  return true;
}

std::span<const std::uint8_t> HeldPackets::Front(Sender& from, std::uint64_t& time,
                                                 std::uint8_t& tag) const {
  const std::uint8_t* at = chunks_.front().Bytes.get() + read_;
  std::uint32_t size = 0;
  std::memcpy(&size, at, 4);
  from = static_cast<Sender>(at[4]);
  tag = at[5];
  std::memcpy(&time, at + 6, 8);
  return {at + kEntryHeader, size};
}

void HeldPackets::Pop() {
  Sender from;
  std::uint64_t time = 0;
  std::uint8_t tag = 0;
  const std::size_t size = Front(from, time, tag).size();
  read_ += kEntryHeader + size;
  --count_;
  bytes_ -= size;
  if (read_ == chunks_.front().Used) {
    pool_.Give(std::move(chunks_.front().Bytes));
    --account_.Chunks;
    chunks_.pop_front();
    read_ = 0;
  }
}

void HeldPackets::Clear() {
  for (Chunk& chunk : chunks_) {
    pool_.Give(std::move(chunk.Bytes));
    --account_.Chunks;
  }
  chunks_.clear();
  read_ = 0;
  count_ = 0;
  bytes_ = 0;
}

}  // namespace orvanta::quic
