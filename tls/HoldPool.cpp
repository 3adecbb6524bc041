#include "tls/HoldPool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tls/RecordCipher.h"

namespace orvanta::tls {

namespace {

// An entry: 0 record size (u32) | 4 gap records (u32) | 8 gap bytes (u64) | 16 known records
// (u32) | 20 known bytes (u64) | 28 known content (u64) | 36 flags (u8: 1 exact, 2 garbage) |
// 37 the record's bytes. Written and read by this file only.
constexpr std::size_t kEntryHeader = 37;

}  // namespace

static_assert(kEntryHeader + kRecordHeader + kMaxFragment <= HoldPool::kChunk);

HoldPool::HoldPool(std::size_t total, std::size_t per_connection)
    : total_chunks_(total / kChunk),
      per_connection_chunks_(per_connection / kChunk),
      scratch_(kMaxFragment + 256) {}

std::unique_ptr<std::uint8_t[]> HoldPool::Take() {
  if (in_use_ >= total_chunks_) return nullptr;
  std::unique_ptr<std::uint8_t[]> chunk;
  if (!free_.empty()) {
    chunk = std::move(free_.back());
    free_.pop_back();
  } else {
    chunk.reset(new (std::nothrow) std::uint8_t[kChunk]);
    if (!chunk) return nullptr;
  }
  ++in_use_;
  return chunk;
}

void HoldPool::Give(std::unique_ptr<std::uint8_t[]> chunk) {
  if (!chunk) return;
  --in_use_;
  if (free_.size() < kKeptFree) free_.push_back(std::move(chunk));
}

bool HeldRecords::Push(std::span<const std::uint8_t> record, const Gap& before) {
  const std::size_t need = kEntryHeader + record.size();
  if (need > HoldPool::kChunk) return false;
  if (chunks_.empty() || HoldPool::kChunk - chunks_.back().Used < need) {
    if (account_.Chunks >= pool_.ChunksPerConnection()) return false;
    auto bytes = pool_.Take();
    if (!bytes) return false;
    ++account_.Chunks;
    chunks_.push_back(Chunk{std::move(bytes), 0});
  }
  Chunk& chunk = chunks_.back();
  std::uint8_t* at = chunk.Bytes.get() + chunk.Used;
  const std::uint32_t size = static_cast<std::uint32_t>(record.size());
  const std::uint8_t flags =
      static_cast<std::uint8_t>((before.Exact ? 1 : 0) | (before.Garbage ? 2 : 0));
  std::memcpy(at, &size, 4);
  std::memcpy(at + 4, &before.Records, 4);
  std::memcpy(at + 8, &before.Bytes, 8);
  std::memcpy(at + 16, &before.KnownRecords, 4);
  std::memcpy(at + 20, &before.KnownBytes, 8);
  std::memcpy(at + 28, &before.KnownContent, 8);
  at[36] = flags;
  std::memcpy(at + kEntryHeader, record.data(), record.size());
  chunk.Used += need;
  ++count_;
  bytes_ += record.size();
  return true;
}

std::span<const std::uint8_t> HeldRecords::Front(Gap& before) const {
  const std::uint8_t* at = chunks_.front().Bytes.get() + read_;
  std::uint32_t size = 0;
  std::memcpy(&size, at, 4);
  std::memcpy(&before.Records, at + 4, 4);
  std::memcpy(&before.Bytes, at + 8, 8);
  std::memcpy(&before.KnownRecords, at + 16, 4);
  std::memcpy(&before.KnownBytes, at + 20, 8);
  std::memcpy(&before.KnownContent, at + 28, 8);
  before.Exact = (at[36] & 1) != 0;
  before.Garbage = (at[36] & 2) != 0;
  return {at + kEntryHeader, size};
}

void HeldRecords::Pop() {
  Gap unused;
  const std::size_t size = Front(unused).size();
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

void HeldRecords::Clear() {
  for (Chunk& chunk : chunks_) {
    pool_.Give(std::move(chunk.Bytes));
    --account_.Chunks;
  }
  chunks_.clear();
  read_ = 0;
  count_ = 0;
  bytes_ = 0;
}

}  // namespace orvanta::tls
