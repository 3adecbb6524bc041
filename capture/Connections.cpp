#include "capture/Connections.h"

#include <new>

#include "util/GrowStorage.h"

namespace orvanta::capture {

std::uint32_t Connections::Lend() {
  if (free_.empty()) {
    const std::size_t total = blocks_.size() * kPerBlock;
    if (total + kPerBlock > UINT32_MAX) return 0;
    // Geometric growth: a million connections cost a million steps, not a square of them.
    if (!util::ReserveFor(free_, total + kPerBlock) ||
        !util::ReserveFor(blocks_, blocks_.size() + 1)) {
      return 0;
    }
    std::unique_ptr<ConnectionState[]> block(new (std::nothrow) ConnectionState[kPerBlock]);
    if (!block) return 0;
    for (std::uint32_t i = 0; i < kPerBlock; ++i) {
      ConnectionState& c = block[i];
      for (std::size_t side = 0; side < c.Sides.size(); ++side) {
        c.Recognitions[side].Entry.Bind(chain_, c, side);
        c.Waiting[side].Bind(chain_, c, side);
      }
      c.Exchanges.Bind(chain_, c);
    }
    blocks_.push_back(std::move(block));
    for (std::size_t n = total + kPerBlock; n > total; --n)
      free_.push_back(static_cast<std::uint32_t>(n));  // the lowest number first
  }
  const std::uint32_t number = free_.back();
  free_.pop_back();
  ConnectionState& c = At(number);
  for (std::size_t side = 0; side < c.Sides.size(); ++side)
    c.Sides[side].Head = &c.Recognitions[side].Entry;
  return number;
}

void Connections::Return(std::uint32_t number, http::LookAheadSource& buffers) {
  ConnectionState& c = At(number);
  for (ConnectionState::Direction& d : c.Sides) d = {};
  for (ConnectionState::Recognition& r : c.Recognitions) {
    buffers.Return(r.First);
    r.First = nullptr;
    r.Gathered = 0;
    r.Target = nullptr;
  }
  c.Exchange = {};
  c.MoreExchanges.clear();
  c.ResponseSide = -1;
  c.Users = 0;
  c.TransformAsked = false;
  c.Dropping = false;
  c.Messages = nullptr;
  c.Http1.Stop();
  c.Plugged.reset();
  c.Transform.reset();
  c.Program = 0;
  c.WaitingLog = 0;
  c.ClientSide = -1;
  c.TransformFinished = false;
  c.HoldingAt = -1;
  free_.push_back(number);  // room reserved
}

void Connections::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  free_.clear();
  free_.shrink_to_fit();
}

}  // namespace orvanta::capture
