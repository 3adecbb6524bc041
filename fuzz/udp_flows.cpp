// UdpFlowTable under arbitrary operations, beside a model of what it must hold.
//
// Input: operations of three bytes: the operation (add, find, touch, free, take idle), then an
// endpoint pair (two nibbles: the client's address and port of 16 each, the server fixed) and a
// step of the clock. The table has 8 slots, so it fills, reclaims idle flows and wraps its
// probe runs.
//
// Checked: every live flow is found from both directions with the right side, a freed or
// reclaimed one never; a full table adds only by taking the least recently active idle flow;
// Count() is the model's size.

#include <cstdint>
#include <map>
#include <utility>

#include "capture/UdpFlows.h"
#include "fuzz/FuzzSupport.h"

namespace {

using orvanta::capture::UdpFlowTable;
using orvanta::capture::UdpInfo;

UdpInfo Between(int client, bool reversed) {
  UdpInfo d;
  d.Source[0] = 10;
  d.Source[3] = static_cast<std::uint8_t>(client >> 4);
  d.SourcePort = static_cast<std::uint16_t>(40000 + (client & 0x0F));
  d.Dest[0] = 10;
  d.Dest[3] = 7;
  d.DestPort = 443;
  if (reversed) {
    std::swap(d.Source, d.Dest);
    std::swap(d.SourcePort, d.DestPort);
  }
  return d;
}

struct Flow {
  std::int32_t Index;
  std::uint32_t Last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  UdpFlowTable table(8);
  std::map<int, Flow> model;  // client -> flow
  std::uint32_t now = 1;
  for (std::size_t at = 0; at + 3 <= size; at += 3) {
    const int op = data[at] % 5;
    const int client = data[at + 1];
    now += static_cast<std::uint32_t>(data[at + 2]) * 1000;
    const auto known = model.find(client);
    const UdpFlowTable::Found there = table.Find(Between(client, false));
    const UdpFlowTable::Found back = table.Find(Between(client, true));
    FUZZ_CHECK(there.Index == (known == model.end() ? -1 : known->second.Index));
    FUZZ_CHECK(back.Index == there.Index);
    if (there.Index >= 0) FUZZ_CHECK(there.Side == 0 && back.Side == 1);
    switch (op) {
      case 0: {  // add a flow not there yet
        if (known != model.end()) break;
        // What must give its slot up when the table is full: the least recently active flow,
        // if idle.
        auto oldest = model.end();
        for (auto i = model.begin(); i != model.end(); ++i) {
          if (oldest == model.end() || i->second.Last < oldest->second.Last) oldest = i;
        }
        const bool full = static_cast<std::int32_t>(model.size()) == table.Capacity();
        const bool idle = oldest != model.end() && oldest->second.Last < now &&
                          now - oldest->second.Last > UdpFlowTable::kIdleMs;
        std::int32_t ended = -1;
        const std::int32_t index = table.Add(Between(client, false), now, ended);
        if (full && !idle) {
          FUZZ_CHECK(index == -1 && ended == -1);
          break;
        }
        FUZZ_CHECK(index >= 0);
        if (full) {
          // Flows last active at the same tick are alike: any of them may give its slot up.
          auto victim = model.begin();
          while (victim != model.end() && victim->second.Index != ended) ++victim;
          FUZZ_CHECK(victim != model.end() && victim->second.Last == oldest->second.Last &&
                     index == ended);
          model.erase(victim);
        } else {
          FUZZ_CHECK(ended == -1);
        }
        model[client] = {index, now};
        break;
      }
      case 1:  // a look-up only (checked above)
        break;
      case 2:
        if (known == model.end()) break;
        table.Touch(known->second.Index, now);
        known->second.Last = now;
        break;
      case 3:
        if (known == model.end()) break;
        table.Free(known->second.Index);
        model.erase(known);
        break;
      case 4: {
        const std::int32_t taken = table.TakeIdle(now);
        if (taken < 0) break;
        auto it = model.begin();
        while (it != model.end() && it->second.Index != taken) ++it;
        FUZZ_CHECK(it != model.end() && now - it->second.Last > UdpFlowTable::kIdleMs);
        for (const auto& [c, f] : model) FUZZ_CHECK(f.Last >= it->second.Last);
        model.erase(it);
        break;
      }
    }
    FUZZ_CHECK(table.Count() == static_cast<std::int32_t>(model.size()));
  }
  return 0;
}
