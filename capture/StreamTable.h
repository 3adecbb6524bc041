#pragma once  // The connection table: TcpStream records by directed four-tuple, with slot reuse.

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/PacketInfo.h"
#include "capture/TcpStream.h"
#include "platform/TickSource.h"

namespace orvanta::capture {

/// Told when an entry of the table ends (freed, its slot taken over, the table cleared), before
/// its record goes: what the entry names (its capture file) is the listener's to let go.
class EntryEnds {
 public:
  virtual void OnEntryEnds(TcpStream& entry) = 0;

 protected:
  ~EntryEnds() = default;
};

/// Slots 0 to Count()-1 are in use; a slot whose SourceAddress is 0 is free. Records live in
/// blocks of the growth step, so growing allocates one block per step and moves no record: a
/// pointer to an entry stays valid until Clear() (or until its slot is overwritten).
///
/// Results are those of linear scans in index order (the first matching entry, the first
/// reusable slot), but an index from the four-tuple to the lowest live slot and a tree over
/// the slots' activity make the cost independent of the number of entries. To keep the index
/// in step, a stored entry's key fields, SourceAddress and LastActivity change only through
/// FreeStream, TouchStream, SetStreamAt and AddStream; every other field may be changed freely
/// through the pointer, but for Closing, which makes the entry no longer KeptLonger only
/// together with ReleaseHold (Capturing may be set freely: that only keeps an entry longer).
class StreamTable {
 public:
  static constexpr std::int32_t kGrowthStep = 32;
  /// An entry idle for more than this many milliseconds may give its slot to a new one...
  static constexpr std::uint32_t kIdleMs = 120000;
  /// ...but an entry that is capturing (and whose connection is not yet closed in both
  /// directions or reset) only after this long: a paused player keeps its connection open and
  /// silent for minutes, and its stream must find its entry when it resumes.
  static constexpr std::uint32_t kCapturingIdleMs = 3600000;
  /// Whether an entry is held for kCapturingIdleMs rather than kIdleMs.
  [[nodiscard]] static bool KeptLonger(const TcpStream& s) {
    return s.Capturing != 0 && !s.Finished();
  }

  /// `ends` (when given) is told of every entry that ends; it must outlive the table.
  explicit StreamTable(platform::TickSource& ticks, std::int32_t growth_step = kGrowthStep,
                       EntryEnds* ends = nullptr);
  StreamTable(const StreamTable&) = delete;
  StreamTable& operator=(const StreamTable&) = delete;

  /// Index of the first entry whose DestAddress, SourceAddress, DestPort and SourcePort equal
  /// the packet's (for IPv6, whose full addresses do); -1 when none. The key is directed. A
  /// free slot is never found, and an IPv4 entry never for an IPv6 packet or the other way.
  [[nodiscard]] std::int32_t FindStreamIndex(const PacketInfo& packet) const;
  [[nodiscard]] TcpStream* FindStream(const PacketInfo& packet);
  /// nullptr when the index is negative or not below Count().
  [[nodiscard]] TcpStream* StreamAt(std::int32_t index) {
    return index < 0 || index >= count_ ? nullptr : &Slot(index);
  }
  [[nodiscard]] const TcpStream* StreamAt(std::int32_t index) const {
    return index < 0 || index >= count_ ? nullptr : &Slot(index);
  }

  /// Moves the template into the first reusable slot (free, or idle: LastActivity below now
  /// and more than 120000 ms before it, 3600000 ms for an entry KeptLonger), the old entry
  /// ending first; else appends it. Returns the index, or -1 when the table could not
  /// grow (nothing stored).
  std::int32_t AddStream(TcpStream&& stream_template);
  /// Stores the template at index Count(); returns that index, -1 when the table cannot grow.
  std::int32_t AppendStream(TcpStream&& stream_template);
  /// Stores the record at `index`, growing the storage by whole steps and raising Count() to
  /// index + 1 when lower; slots passed over are blank (free). False for a negative index or
  /// when the storage cannot grow (nothing changed).
  bool SetStreamAt(std::int32_t index, TcpStream&& record);
  /// Marks the entry free (SourceAddress 0); the look-up no longer finds it. It ends first
  /// (EntryEnds).
  void FreeStream(std::int32_t index);
  /// Notes where the state the entry shares with its other direction lies (nullptr: none), so
  /// that a look-up that finds the entry starts fetching it together with the record: the two
  /// are read right after, and would otherwise be fetched one after the other. Only a hint:
  /// nothing reads the state through it. Forgotten when the entry ends.
  void SetHint(std::int32_t index, const void* state);
  /// Sets the entry's LastActivity.
  void TouchStream(std::int32_t index, std::uint32_t now);
  /// To be called when an entry stops being KeptLonger (its connection finished): from now on
  /// the shorter idle time applies to it.
  void ReleaseHold(std::int32_t index);
  /// Frees all storage (every entry ending first); Count() and Capacity() become 0, the growth
  /// step stays.
  void Clear();

  [[nodiscard]] std::int32_t Count() const { return count_; }
  [[nodiscard]] std::int32_t Capacity() const { return capacity_; }
  [[nodiscard]] std::int32_t GrowthStep() const { return growth_step_; }
  /// Growth beyond `records` fails as an allocation failure would (for tests and for owners
  /// that want a bound).
  void SetCapacityLimit(std::int32_t records) { capacity_limit_ = records; }

 private:
  struct Key {
    std::uint32_t DestAddress;
    std::uint32_t SourceAddress;
    std::uint16_t DestPort;
    std::uint16_t SourcePort;
    bool operator==(const Key&) const = default;
  };
  // An IPv6 entry's key holds the stand-ins of its addresses (Ipv6Fold): the record decides.
  static Key KeyOf(const TcpStream& s) {
    return {s.DestAddress, s.SourceAddress, s.DestPort, s.SourcePort};
  }
  static Key KeyOf(const PacketInfo& p) {
    return {p.DestAddress, p.SourceAddress, p.DestPort, p.SourcePort};
  }

  // A step that is a power of two (the usual one) finds a slot's block without a division.
  TcpStream& Slot(std::int32_t index) {
    const auto i = static_cast<std::uint32_t>(index);
    return step_shift_ >= 0 ? blocks_[i >> step_shift_][i & step_mask_]
                            : blocks_[i / static_cast<std::uint32_t>(growth_step_)]
                                     [i % static_cast<std::uint32_t>(growth_step_)];
  }
  const TcpStream& Slot(std::int32_t index) const {
    return const_cast<StreamTable*>(this)->Slot(index);
  }
  bool Grow(std::int32_t index);
  /// FindStreamIndex from chain slot `first` on, for a key whose addresses may be IPv6
  /// stand-ins: a match must have the packet's family and (IPv6) full addresses.
  [[gnu::noinline]] std::int32_t FindStandInFrom(std::int32_t first,
                                                 const PacketInfo& packet) const;
  /// Ends the slot's entry: EntryEnds told.
  void Retire(TcpStream& slot);
  std::size_t BucketOf(const Key& key) const;
  void Link(std::int32_t index);
  void Unlink(std::int32_t index);
  void Rehash();
  void RebuildTree();
  /// The activity value of a slot: -1 when free, else LastActivity, raised by the difference of
  /// the two idle times for an entry KeptLonger.
  std::int64_t ActivityOf(std::int32_t index) const;
  void SetLeaf(std::int32_t index, std::int64_t value);
  /// The lowest slot whose tree value is below `limit`, -1 when none.
  std::int32_t LowestBelow(std::int64_t limit) const;

  platform::TickSource& ticks_;
  EntryEnds* ends_;
  std::vector<std::unique_ptr<TcpStream[]>> blocks_;
  std::int32_t capacity_ = 0;
  std::int32_t growth_step_;
  std::int32_t step_shift_ = -1;  // log2 of the step when it is a power of two, else -1
  std::uint32_t step_mask_ = 0;
  std::int32_t count_ = 0;
  std::int32_t capacity_limit_ = INT32_MAX;

  // Index from key to live slots: chains through chain_, each sorted by slot index, so the
  // first key match is the lowest live slot. A link holds the key of its linked slot beside
  // the next slot of the chain, so a look-up reads one line per slot it passes, and the hint
  // of its slot (SetHint).
  struct ChainLink {
    Key key;
    std::int32_t next;
    const void* hint;
  };
  /// Asks the processor to fetch the first four lines of `hint` (nullptr: none), which the
  /// caller reads after the record.
  static void Prefetch(const void* hint);
  std::vector<std::int32_t> buckets_;
  std::vector<ChainLink> chain_;
  // Minimum tree over the slots (leaves_ leaves). A leaf holds -1 for a free slot and otherwise
  // a value not above the slot's LastActivity; slots from Count() on hold INT64_MAX. Leaves
  // are raised lazily when a search meets them, lowered at once.
  std::vector<std::int64_t> tree_;
  std::size_t leaves_ = 0;
};

}  // namespace orvanta::capture
