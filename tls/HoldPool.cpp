#include "tls/HoldPool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tls/RecordCipher.h"

namespace orvanta::tls {

namespace {

// An entry: 0 payload size (u32) | 4 the owner's header | the payload's bytes.
constexpr std::size_t kSizeField = 4;

// A held record's header: 0 gap records (u32) | 4 gap bytes (u64) | 12 known records (u32) |
// 16 known bytes (u64) | 24 known content (u64) | 32 flags (u8: 1 exact, 2 garbage).
constexpr std::size_t kRecordEntryHeader = 33;

}  // namespace

static_assert(kSizeField + kRecordEntryHeader + kRecordHeader + kMaxFragment <= HoldPool::kChunk);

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

bool HeldEntries::Push(std::span<const std::uint8_t> header,
                       std::span<const std::uint8_t> payload) {
  const std::size_t need = kSizeField + header_size_ + payload.size();
  if (header.size() != header_size_ || need > HoldPool::kChunk) return false;
  if (chunks_.empty() || HoldPool::kChunk - chunks_.back().Used < need) {
    if (account_.Chunks >= pool_.ChunksPerConnection()) return false;
    auto bytes = pool_.Take();
    if (!bytes) return false;
    ++account_.Chunks;
    chunks_.push_back(Chunk{std::move(bytes), 0});
  }
  Chunk& chunk = chunks_.back();
  std::uint8_t* at = chunk.Bytes.get() + chunk.Used;
  const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
  std::memcpy(at, &size, kSizeField);
  std::memcpy(at + kSizeField, header.data(), header_size_);
  std::memcpy(at + kSizeField + header_size_, payload.data(), payload.size());
  chunk.Used += need;
  ++count_;
  bytes_ += payload.size();
  return true;
}

std::span<const std::uint8_t> HeldEntries::Front(std::span<const std::uint8_t>& header) const {
  const std::uint8_t* at = chunks_.front().Bytes.get() + read_;
  std::uint32_t size = 0;
  std::memcpy(&size, at, kSizeField);
  header = {at + kSizeField, header_size_};
  return {at + kSizeField + header_size_, size};
}

void HeldEntries::Pop() {
  std::span<const std::uint8_t> header;
  const std::size_t size = Front(header).size();
  read_ += kSizeField + header_size_ + size;
  --count_;
  bytes_ -= size;
  if (read_ == chunks_.front().Used) {
    pool_.Give(std::move(chunks_.front().Bytes));
    --account_.Chunks;
    chunks_.pop_front();
    read_ = 0;
  }
}

void HeldEntries::Clear() {
  for (Chunk& chunk : chunks_) {
    pool_.Give(std::move(chunk.Bytes));
    --account_.Chunks;
  }
  chunks_.clear();
  read_ = 0;
  count_ = 0;
  bytes_ = 0;
}

HeldRecords::HeldRecords(HoldPool& pool, HoldAccount& account)
    : entries_(pool, account, kRecordEntryHeader) {}

bool HeldRecords::Push(std::span<const std::uint8_t> record, const Gap& before) {
  std::uint8_t header[kRecordEntryHeader];
  std::memcpy(header, &before.Records, 4);
  std::memcpy(header + 4, &before.Bytes, 8);
  std::memcpy(header + 12, &before.KnownRecords, 4);
  std::memcpy(header + 16, &before.KnownBytes, 8);
  std::memcpy(header + 24, &before.KnownContent, 8);
  header[32] = static_cast<std::uint8_t>((before.Exact ? 1 : 0) | (before.Garbage ? 2 : 0));
  return entries_.Push(header, record);
}

std::span<const std::uint8_t> HeldRecords::Front(Gap& before) const {
  std::span<const std::uint8_t> header;
  const std::span<const std::uint8_t> record = entries_.Front(header);
  const std::uint8_t* at = header.data();
  std::memcpy(&before.Records, at, 4);
  std::memcpy(&before.Bytes, at + 4, 8);
  std::memcpy(&before.KnownRecords, at + 12, 4);
  std::memcpy(&before.KnownBytes, at + 16, 8);
  std::memcpy(&before.KnownContent, at + 24, 8);
  before.Exact = (at[32] & 1) != 0;
  before.Garbage = (at[32] & 2) != 0;
  return record;
}

}  // namespace orvanta::tls
