#include "capture/StreamTable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "util/GrowStorage.h"

namespace orvanta::capture {
namespace {

// Ends a chain and also means "not found"; being negative, it makes StreamAt answer nullptr.
constexpr std::int32_t kNone = -1;
constexpr std::int64_t kUnused = INT64_MAX;  // tree value of slots at and above Count()
constexpr std::int64_t kFree = -1;           // tree value of a free slot: always reusable
// Must be a power of two, because BucketOf masks with the bucket count less one.
constexpr std::size_t kMinBuckets = 64;

// Both IPv6 addresses compared in 64-bit words, without a library call on the look-up path.
bool SameIpv6Addresses(const TcpStream& s, const PacketInfo& p) {
  std::uint64_t a[4], b[4];
  std::memcpy(a, s.DestAddress6.data(), 16);
  std::memcpy(a + 2, s.SourceAddress6.data(), 16);
  std::memcpy(b, p.DestAddress6.data(), 16);
  std::memcpy(b + 2, p.SourceAddress6.data(), 16);
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
}

}  // namespace

StreamTable::StreamTable(platform::TickSource& ticks, std::int32_t growth_step, EntryEnds* ends)
    : ticks_(ticks), ends_(ends), growth_step_(growth_step < 1 ? kGrowthStep : growth_step) {
  if (std::has_single_bit(static_cast<std::uint32_t>(growth_step_))) {
    step_shift_ = std::countr_zero(static_cast<std::uint32_t>(growth_step_));
    step_mask_ = static_cast<std::uint32_t>(growth_step_) - 1;
  }
}

// Only the low bits of the hash survive the mask, so the shifts fold the high bits down into them
// first. With 1024 buckets the mask is 1023. The table must have buckets, since a count of zero
// would give a mask of all ones.
std::size_t StreamTable::BucketOf(const Key& key) const {
  std::uint64_t h = (std::uint64_t{key.SourceAddress} << 32) | key.DestAddress;
  h ^= (std::uint64_t{key.SourcePort} << 16 | key.DestPort) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h) & (buckets_.size() - 1);
}

std::int32_t StreamTable::FindStreamIndex(const PacketInfo& packet) const {
  if (buckets_.empty()) return kNone;
  const Key key = KeyOf(packet);
  for (std::int32_t i = buckets_[BucketOf(key)]; i != kNone;
       i = chain_[static_cast<std::size_t>(i)].next) {
    const ChainLink& link = chain_[static_cast<std::size_t>(i)];
    if (link.key != key) continue;
    // An IPv4 host address is no stand-in: the key decides. Otherwise the records do, out of
    // the way of the IPv4 look-up.
    if (!MayBeIpv6StandIn(key.SourceAddress)) {
      Prefetch(link.hint);
      return i;
    }
    return FindStandInFrom(i, packet);
  }
  return kNone;
}

std::int32_t StreamTable::FindStandInFrom(std::int32_t first, const PacketInfo& packet) const {
  const Key key = KeyOf(packet);
  for (std::int32_t i = first; i != kNone; i = chain_[static_cast<std::size_t>(i)].next) {
    if (chain_[static_cast<std::size_t>(i)].key != key) continue;
    const TcpStream& s = Slot(i);
    if (s.Ipv6 != packet.Ipv6) continue;
    if (packet.Ipv6 == 0 || SameIpv6Addresses(s, packet)) {
      Prefetch(chain_[static_cast<std::size_t>(i)].hint);
      return i;
    }
  }
  return kNone;
}

void StreamTable::Prefetch(const void* hint) {
  if (hint == nullptr) return;
  const auto* lines = static_cast<const char*>(hint);
  __builtin_prefetch(lines);
  __builtin_prefetch(lines + 64);
  __builtin_prefetch(lines + 128);
  __builtin_prefetch(lines + 192);
}

void StreamTable::SetHint(std::int32_t index, const void* state) {
  if (index < 0 || index >= count_) return;
  chain_[static_cast<std::size_t>(index)].hint = state;
}

TcpStream* StreamTable::FindStream(const PacketInfo& packet) {
  return StreamAt(FindStreamIndex(packet));
}

void StreamTable::Link(std::int32_t index) {
  const auto i = static_cast<std::size_t>(index);
  chain_[i].key = KeyOf(Slot(index));
  chain_[i].hint = nullptr;
  std::int32_t* link = &buckets_[BucketOf(chain_[i].key)];
  while (*link != kNone && *link < index) link = &chain_[static_cast<std::size_t>(*link)].next;
  chain_[i].next = *link;
  *link = index;
}

// Finds the bucket by the key stored at linking, not by the record, so it still works when the
// record's addresses have changed since.
void StreamTable::Unlink(std::int32_t index) {
  const auto i = static_cast<std::size_t>(index);
  std::int32_t* link = &buckets_[BucketOf(chain_[i].key)];
  while (*link != kNone && *link != index) link = &chain_[static_cast<std::size_t>(*link)].next;
  if (*link == index) *link = chain_[i].next;
  chain_[i].next = kNone;
}

void StreamTable::Rehash() {
  std::fill(buckets_.begin(), buckets_.end(), kNone);
  // Walking downwards and pushing at the head leaves every chain sorted upwards.
  for (std::int32_t i = count_ - 1; i >= 0; --i) {
    if (Slot(i).SourceAddress == 0) continue;
    const auto s = static_cast<std::size_t>(i);
    chain_[s].key = KeyOf(Slot(i));
    std::int32_t& head = buckets_[BucketOf(chain_[s].key)];
    chain_[s].next = head;
    head = i;
  }
}

std::int64_t StreamTable::ActivityOf(std::int32_t index) const {
  const TcpStream& s = Slot(index);
  if (s.SourceAddress == 0) return kFree;
  // Entries kept longer are shifted forward so that one limit serves both kinds. If kIdleMs were
  // 1000 and kCapturingIdleMs 5000, such an entry last active at 200 would count as 4200 and fall
  // below now - 1000 only once now passes 5200. The 64-bit sum cannot wrap.
  return std::int64_t{s.LastActivity} + (KeptLonger(s) ? kCapturingIdleMs - kIdleMs : 0);
}

void StreamTable::RebuildTree() {
  std::fill(tree_.begin(), tree_.end(), kUnused);
  for (std::int32_t i = 0; i < count_; ++i)
    tree_[leaves_ + static_cast<std::size_t>(i)] = ActivityOf(i);
  // Children lie at 2n and 2n + 1, so going downwards finds both already computed; node 1 is the
  // root.
  for (std::size_t n = leaves_ - 1; n >= 1; --n)
    tree_[n] = std::min(tree_[2 * n], tree_[2 * n + 1]);
}

void StreamTable::SetLeaf(std::int32_t index, std::int64_t value) {
  std::size_t n = leaves_ + static_cast<std::size_t>(index);
  tree_[n] = value;
  for (n /= 2; n >= 1; n /= 2) {
    const std::int64_t low = std::min(tree_[2 * n], tree_[2 * n + 1]);
    // An unchanged minimum here means that no node further up changes either.
    if (tree_[n] == low) break;
    tree_[n] = low;
  }
}

// Going left whenever the left half holds a value below the limit yields the lowest such index.
// Unused slots hold the largest value and are never chosen.
std::int32_t StreamTable::LowestBelow(std::int64_t limit) const {
  if (tree_.empty() || tree_[1] >= limit) return kNone;
  std::size_t n = 1;
  while (n < leaves_) n = tree_[2 * n] < limit ? 2 * n : 2 * n + 1;
  return static_cast<std::int32_t>(n - leaves_);
}

bool StreamTable::Grow(std::int32_t index) {
  if (index < capacity_) return true;
  std::int64_t new_capacity = capacity_;
  while (index >= new_capacity) new_capacity += growth_step_;
  if (new_capacity > capacity_limit_ || new_capacity > INT32_MAX) return false;
  const auto capacity = static_cast<std::size_t>(new_capacity);
  const std::size_t buckets = std::max(kMinBuckets, std::bit_ceil(capacity * 2));
  const std::size_t leaves = std::bit_ceil(capacity);
  // Everything is allocated first and committed only when all of it succeeded, so a failure
  // leaves the table as it was.
  std::vector<std::unique_ptr<TcpStream[]>> added;
  std::vector<std::int32_t> grown_buckets;
  std::vector<std::int64_t> grown_tree;
  try {
    for (std::int64_t c = capacity_; c < new_capacity; c += growth_step_) {
      std::unique_ptr<TcpStream[]> block(new (std::nothrow)
                                             TcpStream[static_cast<std::size_t>(growth_step_)]());
      if (!block) return false;
      added.push_back(std::move(block));
    }
    if (buckets > buckets_.size()) grown_buckets.assign(buckets, kNone);
    if (leaves > leaves_) grown_tree.assign(2 * leaves, kUnused);
    if (!util::ReserveFor(blocks_, blocks_.size() + added.size())) return false;
    chain_.resize(capacity, ChainLink{{}, kNone, nullptr});
  } catch (const std::bad_alloc&) {
    return false;  // at most spare room of the side arrays was raised
  }
  for (auto& block : added) blocks_.push_back(std::move(block));
  capacity_ = static_cast<std::int32_t>(new_capacity);
  if (!grown_buckets.empty()) {
    buckets_.swap(grown_buckets);
    Rehash();
  }
  if (!grown_tree.empty()) {
    tree_.swap(grown_tree);
    leaves_ = leaves;
    RebuildTree();
  }
  return true;
}

// Growth comes first, so on failure neither the table nor the caller's record has been changed.
bool StreamTable::SetStreamAt(std::int32_t index, TcpStream&& record) {
  if (index < 0) return false;
  if (!Grow(index)) return false;
  if (index < count_) {
    if (Slot(index).SourceAddress != 0) Unlink(index);
  } else {
    // Slots passed over are blank records, that is free.
    for (std::int32_t i = count_; i < index; ++i) SetLeaf(i, kFree);
    count_ = index + 1;
  }
  TcpStream& slot = Slot(index);
  // Buffer and track must go back to their pools before the new record overwrites the slot that
  // refers to them.
  Retire(slot);
  slot = std::move(record);
  if (slot.SourceAddress != 0) Link(index);
  SetLeaf(index, ActivityOf(index));
  return true;
}

std::int32_t StreamTable::AppendStream(TcpStream&& stream_template) {
  const std::int32_t index = count_;
  return SetStreamAt(index, std::move(stream_template)) ? index : kNone;
}

// Prefers the lowest reusable slot and appends only when there is none; kNone means that the table
// could not grow.
std::int32_t StreamTable::AddStream(TcpStream&& stream_template) {
  const std::uint32_t now = ticks_.NowMs();
  // Reusable: free, or LastActivity < now and now - LastActivity > kIdleMs (kCapturingIdleMs
  // for an entry kept longer); for a free slot and for the activity value this is "below the
  // limit".
  const std::int64_t limit = now > kIdleMs ? std::int64_t{now} - kIdleMs : 0;
  // Each pass either returns or lifts a stale leaf to the limit or above, so no slot comes up
  // twice and the loop ends.
  for (;;) {
    const std::int32_t candidate = LowestBelow(limit);
    if (candidate == kNone) break;
    const std::int64_t actual = ActivityOf(candidate);
    if (actual < limit) {
      return SetStreamAt(candidate, std::move(stream_template)) ? candidate : kNone;
    }
    SetLeaf(candidate, actual);  // a stale leaf: the entry was active since
  }
  return AppendStream(std::move(stream_template));
}

void StreamTable::FreeStream(std::int32_t index) {
  if (index < 0 || index >= count_) return;
  TcpStream& slot = Slot(index);
  if (slot.SourceAddress == 0) return;
  Unlink(index);
  Retire(slot);
  slot.SourceAddress = 0;
  SetLeaf(index, kFree);
}

void StreamTable::Retire(TcpStream& slot) {
  if (ends_ != nullptr && slot.SourceAddress != 0) ends_->OnEntryEnds(slot);
  slot.File = 0;  // the file is done with, and so is the connection's state
  (void)slot.Connection.Take();
  slot.Cursor = {};
}

// With a leaf of 1000 and activity 5000, a tick of 6000 leaves the leaf alone, while a tick of 900
// lowers it to 900.
void StreamTable::TouchStream(std::int32_t index, std::uint32_t now) {
  if (index < 0 || index >= count_) return;
  TcpStream& slot = Slot(index);
  const std::uint32_t before = slot.LastActivity;
  slot.LastActivity = now;
  // A leaf may stay below the entry's activity; it must never stay above it. It is at most the
  // activity before, so only a tick below that one can leave it above (the tree is not read
  // for every segment).
  if (now < before && slot.SourceAddress != 0 &&
      std::int64_t{now} < tree_[leaves_ + static_cast<std::size_t>(index)])
    SetLeaf(index, now);
}

// An entry that is no longer kept longer has a smaller activity value. Its leaf must come down
// with it, or LowestBelow would pass over the slot after it became reusable; a leaf already lower
// may stay.
void StreamTable::ReleaseHold(std::int32_t index) {
  if (index < 0 || index >= count_ || Slot(index).SourceAddress == 0) return;
  const std::int64_t value = ActivityOf(index);
  if (value < tree_[leaves_ + static_cast<std::size_t>(index)]) SetLeaf(index, value);
}

void StreamTable::Clear() {
  // The entries end first (their files are closed, held-back bytes written).
  if (ends_ != nullptr) {
    for (std::int32_t i = 0; i < count_; ++i) {
      if (Slot(i).SourceAddress != 0) ends_->OnEntryEnds(Slot(i));
    }
  }
  blocks_.clear();
  blocks_.shrink_to_fit();
  buckets_ = {};
  chain_ = {};
  tree_ = {};
  leaves_ = 0;
  capacity_ = 0;
  count_ = 0;
}

}  // namespace orvanta::capture
