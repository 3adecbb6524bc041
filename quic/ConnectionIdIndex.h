#pragma once  // The connection IDs of every QUIC connection of a capture, so that a datagram on
              // a path the flow table does not know yet (a client that moved to another address
              // or port) finds its connection by the ID its header names.

// A short header does not say how long its Destination Connection ID is: the receiver chose
// it. The index keeps how many IDs of each length it holds and tries each length in use (in
// practice one or two), so a look-up costs a few hashes whatever the number of connections.
//
// Each connection adds the IDs that name it as they appear (the SCIDs of long headers, the IDs
// of NEW_CONNECTION_ID frames, a preferred address's) and removes them when they are retired or
// the connection is given up. Bounded: at most `capacity` IDs; past it Add refuses and counts
// (the connection still reads its own packets on the paths it has; only a move to a new path
// would go unrecognised).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "quic/Packet.h"

namespace orvanta::quic {

class ConnectionIdIndex {
 public:
  static constexpr std::size_t kDefaultCapacity = 1u << 18;

  struct Entry {
    std::uint64_t Owner = 0;           // the flow table's own value for the connection
    Sender Receiver = Sender::Server;  // the side that chose the ID (packets to it carry it)
  };

  explicit ConnectionIdIndex(std::size_t capacity = kDefaultCapacity);
  ConnectionIdIndex(const ConnectionIdIndex&) = delete;
  ConnectionIdIndex& operator=(const ConnectionIdIndex&) = delete;

  /// False (and counted) when the index is full; an empty ID is never kept (it names nobody).
  /// An ID already kept is given to the newer owner.
  bool Add(const ConnectionId& id, const Entry& entry);
  /// Removes `id` if `owner` holds it.
  void Remove(const ConnectionId& id, std::uint64_t owner);
  /// nullptr when no connection holds `id`. Valid until the next Add or Remove.
  [[nodiscard]] const Entry* Find(const ConnectionId& id) const;
  /// The connection whose ID starts at byte 1 of a short-header `datagram`; `id` gets the ID.
  [[nodiscard]] const Entry* FindShort(std::span<const std::uint8_t> datagram,
                                       ConnectionId& id) const;

  [[nodiscard]] std::size_t Size() const { return size_; }
  [[nodiscard]] std::uint64_t Refused() const { return refused_; }
  [[nodiscard]] std::size_t Footprint() const { return slots_capacity_ * sizeof(Slot); }

 private:
  struct Slot {
    ConnectionId Id;  // Size 0: free
    Entry Value;
  };
  [[nodiscard]] std::size_t Home(std::span<const std::uint8_t> id) const;
  [[nodiscard]] std::size_t Locate(std::span<const std::uint8_t> id) const;  // slot or npos
  bool Grow();

  std::size_t capacity_;
  std::unique_ptr<Slot[]> slots_;
  std::size_t slots_capacity_ = 0;  // a power of two, at least twice size_
  std::size_t size_ = 0;
  std::uint64_t refused_ = 0;
  std::uint32_t per_length_[kMaxConnectionId + 1] = {};
};

}  // namespace orvanta::quic
