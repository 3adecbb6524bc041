#pragma once  // The UDP flow table beside the TCP one: the address pairs of the QUIC connections
              // followed, by either direction, bounded, with the idle rule.

// A UDP datagram is looked up by its address pair, undirected: both directions of a flow find
// the same slot, and the side tells which one sent it (0: the client, whose datagram started
// the flow). Only a datagram that starts a QUIC connection (quic::StartsConnection: a long
// header Initial of a version followed, padded as a client's first flight) adds a flow; any
// other UDP costs the one look-up.
//
// Cost: every array is sized at construction (Capacity() slots, an index of twice as many
// entries, open addressing with linear probing), so a look-up, an add, a touch and a free
// allocate nothing and take the same time however many flows there are. The slots are also
// kept in the order of their last activity (a list through the slots): the least recently
// active flow is the first to give its slot up.
//
// Idle rule (TCP's): a flow silent for more than kIdleMs gives its slot to a new flow when the
// table is full, and TakeIdle hands the owner such flows to end. A flow that cannot be added
// (the table full of flows not idle) is counted, not followed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/AddressText.h"

namespace orvanta::capture {

/// One UDP datagram's addresses, ports and payload, as DecodeUdpDatagram found them. IPv4
/// addresses stand in the first four bytes of the arrays (the rest zero), in network order.
struct UdpInfo {
  platform::Ipv6Address Source{};
  platform::Ipv6Address Dest{};
  std::uint16_t SourcePort = 0;  // host order
  std::uint16_t DestPort = 0;    // host order
  bool Ipv6 = false;
  std::span<const std::uint8_t> Payload;  // a view of the datagram
};

/// Decodes an IPv4 or IPv6 `datagram` (exactly the received bytes) as UDP. False when it is not
/// UDP, a fragment (IPv4: any; IPv6: one that is not atomic), a jumbogram, or when its lengths
/// (the IP length; the UDP length, which must be at least 8 and within the IP payload) reach
/// past the received bytes. The payload is the UDP length's, padding after it left out.
[[nodiscard]] bool DecodeUdpDatagram(std::span<const std::uint8_t> datagram, UdpInfo& out);

class UdpFlowTable {
 public:
  /// A flow silent for more than this many milliseconds may give its slot up (TCP's idle time).
  static constexpr std::uint32_t kIdleMs = 120000;
  /// The default number of flows followed at once.
  static constexpr std::int32_t kDefaultCapacity = 4096;

  /// A flow of the table: its index, and the side that sent the datagram looked up.
  struct Found {
    std::int32_t Index = -1;  // -1: none
    std::uint8_t Side = 0;    // 0: the client (the first Initial's sender), 1: the server
  };

  /// Room for `capacity` flows (at least 1), all of it allocated here.
  explicit UdpFlowTable(std::int32_t capacity = kDefaultCapacity);
  UdpFlowTable(const UdpFlowTable&) = delete;
  UdpFlowTable& operator=(const UdpFlowTable&) = delete;

  /// The flow of the datagram's address pair, in either direction; Index -1 when none.
  [[nodiscard]] Found Find(const UdpInfo& datagram) const;
  /// Adds a flow for the datagram's address pair, its sender the client, active at `now` (the
  /// caller found none). When the table is full, the least recently active flow gives its slot
  /// up if it is idle (LastActivity more than kIdleMs before `now`): its index is stored in
  /// `ended` (else -1) and the owner must end what it kept for it before it uses the new one.
  /// Returns the new flow's index, or -1 when the table is full of flows not idle (counted in
  /// OverCapacity()).
  std::int32_t Add(const UdpInfo& datagram, std::uint32_t now, std::int32_t& ended);
  /// The flow was active at `now`.
  void Touch(std::int32_t index, std::uint32_t now);
  /// Frees the flow's slot; Find no longer finds it.
  void Free(std::int32_t index);
  /// The least recently active flow if it has been idle for more than kIdleMs at `now`, freed;
  /// -1 when no flow is idle. The owner ends it; calling until -1 ends every idle flow.
  std::int32_t TakeIdle(std::uint32_t now);
  /// Frees every flow.
  void Clear();

  [[nodiscard]] std::int32_t Capacity() const { return static_cast<std::int32_t>(slots_.size()); }
  [[nodiscard]] std::int32_t Count() const { return count_; }
  [[nodiscard]] bool InUse(std::int32_t index) const {
    return index >= 0 && index < Capacity() && slots_[static_cast<std::size_t>(index)].Used;
  }
  [[nodiscard]] std::uint32_t LastActivity(std::int32_t index) const {
    return slots_[static_cast<std::size_t>(index)].LastActivity;
  }
  /// Flows that could not be added because the table was full.
  [[nodiscard]] std::uint64_t OverCapacity() const { return over_capacity_; }

 private:
  // An address pair in a fixed order (the smaller endpoint first), so that both directions of
  // a flow have the same key.
  struct Key {
    std::array<platform::Ipv6Address, 2> Address{};
    std::array<std::uint16_t, 2> Port{};
    bool Ipv6 = false;
    bool operator==(const Key&) const = default;
  };
  struct Slot {
    Key Ends;
    std::uint32_t LastActivity = 0;
    std::uint8_t ClientEnd = 0;  // which of Ends is the client
    bool Used = false;
    std::int32_t Older = -1;  // the activity list: the flow active just before this one
    std::int32_t Newer = -1;
  };
  /// The key of the datagram's pair, and which of its ends sent it.
  static Key KeyOf(const UdpInfo& datagram, std::uint8_t& sender_end);
  [[nodiscard]] std::size_t Home(const Key& key) const;
  /// The index position that holds `index`'s slot.
  [[nodiscard]] std::size_t PositionOf(std::int32_t index) const;
  void Unlist(std::int32_t index);
  void ListNewest(std::int32_t index);

  std::vector<Slot> slots_;
  std::vector<std::int32_t> free_;   // unused slots, a stack
  std::vector<std::int32_t> index_;  // open addressing: slot indexes, -1 empty
  std::size_t index_mask_ = 0;
  std::int32_t oldest_ = -1;
  std::int32_t newest_ = -1;
  std::int32_t count_ = 0;
  std::uint64_t over_capacity_ = 0;
};

}  // namespace orvanta::capture
