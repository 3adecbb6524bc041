#include "capture/StreamTable.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/DatagramBuilder.h"
#include "tests/support/FakeTicks.h"

namespace orvanta::capture {
namespace {

using test::FakeTicks;
using test::Ipv4;

PacketInfo Key(std::uint32_t from, std::uint16_t from_port, std::uint32_t to,
               std::uint16_t to_port) {
  PacketInfo p;
  p.SourceAddress = from;
  p.SourcePort = from_port;
  p.DestAddress = to;
  p.DestPort = to_port;
  return p;
}

// Keys made here differ in the destination port alone, so a lookup that ignored that field would
// mix the entries up.
PacketInfo ClientPort(std::uint16_t port) {
  return Key(Ipv4(10, 0, 0, 2), 80, Ipv4(10, 0, 0, 1), port);
}

// The activity tick is given by the caller and not read from the clock, so a test has to pass the
// same value it gave FakeTicks if the record is to count as new.
TcpStream Entry(const PacketInfo& key, std::uint32_t last_activity) {
  TcpStream s(key);
  s.LastActivity = last_activity;
  return s;
}

TEST(StreamTable, KeyIsDirected) {
  FakeTicks ticks(1000);
  StreamTable table(ticks);
  const auto a_to_b = Key(Ipv4(1, 1, 1, 1), 1111, Ipv4(2, 2, 2, 2), 2222);
  const auto b_to_a = Key(Ipv4(2, 2, 2, 2), 2222, Ipv4(1, 1, 1, 1), 1111);
  // Slot numbers are asserted, not just expected, because the lookups below rely on them. The
  // reversed key must be absent while only one direction is stored, and then get a slot of its
  // own.
  ASSERT_EQ(table.AddStream(Entry(a_to_b, 1000)), 0);
  EXPECT_EQ(table.FindStreamIndex(a_to_b), 0);
  EXPECT_EQ(table.FindStreamIndex(b_to_a), -1);
  EXPECT_EQ(table.FindStream(b_to_a), nullptr);
  ASSERT_EQ(table.AddStream(Entry(b_to_a, 1000)), 1);
  EXPECT_EQ(table.FindStreamIndex(b_to_a), 1);
  EXPECT_EQ(table.FindStream(a_to_b), table.StreamAt(0));
}

TEST(StreamTable, FreeSlotIsReusedAndCountStays) {
  FakeTicks ticks(1000);
  StreamTable table(ticks);
  // Ports 1 to 3 take slots 0 to 2, so freeing slot 2 removes port 3.
  for (std::uint16_t port = 1; port <= 3; ++port)
    ASSERT_GE(table.AddStream(Entry(ClientPort(port), 1000)), 0);
  table.FreeStream(2);
  EXPECT_EQ(table.FindStreamIndex(ClientPort(3)), -1);
  EXPECT_EQ(table.AddStream(Entry(ClientPort(9), 1000)), 2);
  // The count is the number of slots in use or passed over, not of live entries: the new record
  // filled slot 2, so it stays at 3.
  EXPECT_EQ(table.Count(), 3);
  EXPECT_EQ(table.FindStreamIndex(ClientPort(9)), 2);
  EXPECT_EQ(table.FindStreamIndex(ClientPort(1)), 0);
}

// The limit is strict: a slot is reusable when more than 120000 ms have passed. From tick 1000,
// 121000 gives exactly 120000 and keeps the entry, while 121001 gives 120001 and releases it. Tick
// 0 is an ordinary time here and does not mark an entry as unused.
TEST(StreamTable, IdleSlotReuseAtTheBoundary) {
  struct Case {
    const char* name;
    std::uint32_t last_activity;
    std::uint32_t now;
    bool reusable;
  };
  const Case kCases[] = {
      {"idle_exactly_120000_ms", 1000, 121000, false},
      {"idle_120001_ms", 1000, 121001, true},
      {"active_recently", 1000, 2000, false},
      {"created_at_tick_0_now_120000", 0, 120000, false},
      {"created_at_tick_0_now_120001", 0, 120001, true},
      {"tick_wrapped_last_activity_above_now", 0xFFFFFF00u, 5000, false},
      {"same_tick", 5000, 5000, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The clock starts at the entry's own activity tick and moves to the case's time only after
    // the first add, so the idle time belongs to the second add alone.
    FakeTicks ticks(c.last_activity);
    StreamTable table(ticks);
    ASSERT_EQ(table.AddStream(Entry(ClientPort(1), c.last_activity)), 0);
    ticks.Set(c.now);
    const std::int32_t index = table.AddStream(Entry(ClientPort(2), c.now));
    // A reusable slot 0 is taken over and its old key disappears from the lookup; otherwise the
    // new record is appended at slot 1 and both keys are found.
    EXPECT_EQ(index, c.reusable ? 0 : 1);
    EXPECT_EQ(table.FindStreamIndex(ClientPort(1)), c.reusable ? -1 : 0);
    EXPECT_EQ(table.FindStreamIndex(ClientPort(2)), index);
  }
}

// A capturing entry keeps its slot for an hour of silence, unless its connection finished (then
// the two minutes apply again, from the moment the table is told).
TEST(StreamTable, CapturingEntriesAreKeptForAnHourUntilTheirConnectionFinishes) {
  struct Case {
    const char* name;
    std::uint8_t closing;
    std::uint32_t idle;
    bool reusable;
  };
  // Both limits are strict, 120000 ms and 3600000 ms. One FIN leaves the long limit in force,
  // since the other side may still send; both FINs or a reset bring the short one back.
  const Case kCases[] = {
      {"idle_120001_ms", 0, 120001, false},
      {"idle_an_hour", 0, 3600000, false},
      {"idle_an_hour_and_1_ms", 0, 3600001, true},
      {"own_fin_only_120001_ms", TcpStream::kSenderFin, 120001, false},
      {"peer_fin_only_120001_ms", TcpStream::kPeerFin, 120001, false},
      {"both_fins_120000_ms", TcpStream::kSenderFin | TcpStream::kPeerFin, 120000, false},
      {"both_fins_120001_ms", TcpStream::kSenderFin | TcpStream::kPeerFin, 120001, true},
      {"reset_120001_ms", TcpStream::kReset, 120001, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTicks ticks(1000);
    StreamTable table(ticks);
    ASSERT_EQ(table.AddStream(Entry(ClientPort(1), 1000)), 0);
    table.StreamAt(0)->Capturing = 1;
    // Passing tick 1000 again leaves the idle time as it was; the call follows the change of
    // Capturing, which was written directly into the record.
    table.TouchStream(0, 1000);
    ticks.Set(1000 + c.idle);
    table.StreamAt(0)->Closing = c.closing;
    // Called in every case, also with Closing at 0 or with one FIN, to show that the call alone
    // does not end the hold. Idle time still counts from tick 1000, so with both FINs and 120001
    // ms the slot is reusable at once.
    table.ReleaseHold(0);
    EXPECT_EQ(table.AddStream(Entry(ClientPort(2), ticks.NowMs())), c.reusable ? 0 : 1);
    EXPECT_EQ(table.FindStreamIndex(ClientPort(1)), c.reusable ? -1 : 0);
  }
}

TEST(StreamTable, ActivityKeepsAnEntryAndTheLowestReusableSlotWins) {
  FakeTicks ticks(1000);
  StreamTable table(ticks);
  for (std::uint16_t port = 1; port <= 4; ++port)
    ASSERT_GE(table.AddStream(Entry(ClientPort(port), 1000)), 0);
  ticks.Set(200000);
  table.TouchStream(0, 190000);  // slot 0 resumed: no longer idle
  table.TouchStream(2, 150000);
  // At tick 200000 slots 1 and 3 have been idle for 199000 ms, slot 0 for 10000 and slot 2 for
  // 50000. The two idle ones are filled in index order, and the third add finds none left and
  // appends slot 4.
  EXPECT_EQ(table.AddStream(Entry(ClientPort(10), 200000)), 1);
  EXPECT_EQ(table.AddStream(Entry(ClientPort(11), 200000)), 3);
  EXPECT_EQ(table.AddStream(Entry(ClientPort(12), 200000)), 4);
  ticks.Set(270001);  // slot 2 now idle for 120001 ms, slot 0 for 80001 ms
  EXPECT_EQ(table.AddStream(Entry(ClientPort(13), 270001)), 2);
  EXPECT_EQ(table.FindStreamIndex(ClientPort(1)), 0);
}

TEST(StreamTable, GrowsByTheStepAndKeepsRecordsInPlace) {
  FakeTicks ticks(1000);
  StreamTable table(ticks);
  EXPECT_EQ(table.GrowthStep(), 32);
  for (std::uint16_t port = 1; port <= 32; ++port) {
    TcpStream s = Entry(ClientPort(port), 1000);
    s.HeaderLength = port;
    ASSERT_EQ(table.AppendStream(std::move(s)), port - 1);
  }
  EXPECT_EQ(table.Capacity(), 32);
  const TcpStream* first = table.StreamAt(0);
  ASSERT_EQ(table.AppendStream(Entry(ClientPort(33), 1000)), 32);
  EXPECT_EQ(table.Capacity(), 64);
  EXPECT_EQ(table.Count(), 33);
  EXPECT_EQ(table.StreamAt(0), first);  // growth moved nothing
  for (std::uint16_t port = 1; port <= 32; ++port) {
    const TcpStream* s = table.StreamAt(port - 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->DestPort, port);
    EXPECT_EQ(s->HeaderLength, port);
    EXPECT_EQ(table.FindStreamIndex(ClientPort(port)), port - 1);
  }
}

// A stored record brings its contents along (where its stream stands, its file's number), and
// a record stored over an old one leaves nothing of the old contents behind.
TEST(StreamTable, StoredRecordsCarryTheirContentsAndReusedSlotsStartBlank) {
  FakeTicks ticks(1000);
  StreamTable table(ticks);
  TcpStream filled = Entry(ClientPort(1), 1000);
  filled.Cursor.InOrder = 7000;
  filled.Cursor.End = 9000;
  filled.File = 7;
  ASSERT_EQ(table.AddStream(std::move(filled)), 0);
  TcpStream* s = table.StreamAt(0);
  EXPECT_EQ(s->Cursor.InOrder, 7000u);
  EXPECT_EQ(s->Cursor.End, 9000u);
  EXPECT_EQ(s->File, 7u);

  table.FreeStream(0);
  ASSERT_EQ(table.AddStream(Entry(ClientPort(2), 1000)), 0);
  s = table.StreamAt(0);
  EXPECT_EQ(s->File, 0u);
  EXPECT_EQ(s->Cursor.InOrder, 0u);
  EXPECT_EQ(s->Cursor.End, 0u);
  EXPECT_FALSE(s->Connection);
}

TEST(StreamTable, IndexRangeAndSetStreamAt) {
  FakeTicks ticks(1000);
  StreamTable table(ticks);
  EXPECT_EQ(table.StreamAt(0), nullptr);
  EXPECT_FALSE(table.SetStreamAt(-1, Entry(ClientPort(1), 1000)));
  EXPECT_EQ(table.Count(), 0);
  // Storing at 40 in an empty table makes slots 0 to 40 exist, which takes two growth steps of 32.
  ASSERT_TRUE(table.SetStreamAt(40, Entry(ClientPort(1), 1000)));
  EXPECT_EQ(table.Count(), 41);
  EXPECT_EQ(table.Capacity(), 64);
  EXPECT_EQ(table.StreamAt(-1), nullptr);
  // Slot 41 lies within the capacity of 64 but past the count of 41: the valid range ends at the
  // count.
  EXPECT_EQ(table.StreamAt(41), nullptr);
  ASSERT_NE(table.StreamAt(40), nullptr);
  EXPECT_EQ(table.StreamAt(5)->SourceAddress, 0u);  // passed over: blank, free
  // The slots passed over are free, so the next add takes the lowest of them and not slot 41.
  EXPECT_EQ(table.AddStream(Entry(ClientPort(2), 1000)), 0);
  // Overwriting a slot re-keys it.
  ASSERT_TRUE(table.SetStreamAt(40, Entry(ClientPort(3), 1000)));
  EXPECT_EQ(table.FindStreamIndex(ClientPort(1)), -1);
  EXPECT_EQ(table.FindStreamIndex(ClientPort(3)), 40);
}

TEST(StreamTable, ClearKeepsTheStep) {
  FakeTicks ticks(1000);
  // With a step of 8, the ninth entry forces a second step and a capacity of 16. Clear gives all
  // slots back, and the next add grows by 8 again, not by the default 32.
  StreamTable table(ticks, 8);
  for (std::uint16_t port = 1; port <= 9; ++port)
    ASSERT_GE(table.AddStream(Entry(ClientPort(port), 1000)), 0);
  EXPECT_EQ(table.Capacity(), 16);
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Capacity(), 0);
  EXPECT_EQ(table.GrowthStep(), 8);
  EXPECT_EQ(table.FindStreamIndex(ClientPort(1)), -1);
  EXPECT_EQ(table.AddStream(Entry(ClientPort(5), 1000)), 0);
  EXPECT_EQ(table.Capacity(), 8);
}

TEST(StreamTable, AFullTableStoresNothingAndKeepsItsEntries) {
  FakeTicks ticks(1000);
  StreamTable table(ticks);
  // The limit equals one growth step, and the clock never moves, so after 32 entries there is
  // neither room to grow nor an idle slot to take.
  table.SetCapacityLimit(32);
  for (std::uint16_t port = 1; port <= 32; ++port)
    ASSERT_GE(table.AddStream(Entry(ClientPort(port), 1000)), 0);
  EXPECT_EQ(table.AddStream(Entry(ClientPort(99), 1000)), -1);
  EXPECT_EQ(table.Count(), 32);
  EXPECT_EQ(table.FindStreamIndex(ClientPort(99)), -1);
  EXPECT_EQ(table.FindStreamIndex(ClientPort(32)), 31);
  // Freeing one slot is enough to make the table accept the refused key again, without growing.
  table.FreeStream(7);
  EXPECT_EQ(table.AddStream(Entry(ClientPort(99), 1000)), 7);
}

// Whatever ends an entry (a slot taken over, the entry freed, the table cleared) tells the
// listener once, before the record goes, so that it can let the entry's file go.
TEST(StreamTable, EveryEntryThatEndsIsToldOnce) {
  struct Ends final : EntryEnds {
    void OnEntryEnds(TcpStream& entry) override { files.push_back(entry.File); }
    std::vector<FileNumber> files;
  } ends;
  FakeTicks ticks(1000);
  StreamTable table(ticks, StreamTable::kGrowthStep, &ends);
  for (std::uint16_t port = 1; port <= 3; ++port) {
    TcpStream s = Entry(ClientPort(port), 1000);
    s.File = port;
    ASSERT_EQ(table.AddStream(std::move(s)), port - 1);
  }
  EXPECT_TRUE(ends.files.empty());
  table.FreeStream(1);
  table.FreeStream(1);  // free already: nothing more
  EXPECT_EQ(ends.files, (std::vector<FileNumber>{2}));
  ticks.Set(1000 + 120001);
  ASSERT_EQ(table.AddStream(Entry(ClientPort(9), ticks.NowMs())), 0);  // the idle slot 0
  EXPECT_EQ(ends.files, (std::vector<FileNumber>{2, 1}));
  EXPECT_EQ(table.StreamAt(0)->File, 0u);
  table.Clear();
  EXPECT_EQ(ends.files, (std::vector<FileNumber>{2, 1, 0, 3}));
}

// The index and the activity tree must give exactly what linear scans in index order give.
TEST(StreamTable, AgreesWithLinearScansUnderRandomOperations) {
  struct Model {
    std::uint32_t source = 0;  // 0 = free
    std::uint16_t port = 0;
    std::uint32_t last_activity = 0;
  };
  const std::uint32_t kSeeds[] = {1, 2, 3, 4};
  for (const std::uint32_t seed : kSeeds) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // This is 1,048,576 ms below the wrap, so about ten of the far jumps below carry the clock
    // past it.
    FakeTicks ticks(0xFFF00000u);  // wraps during the run
    StreamTable table(ticks, 4);
    std::vector<Model> model;
    auto key_of = [](std::uint32_t source, std::uint16_t port) {
      return Key(source, 80, Ipv4(10, 0, 0, 1), port);
    };
    auto linear_find = [&](std::uint32_t source, std::uint16_t port) {
      if (source == 0) return -1;
      // With duplicate keys the lowest index wins, and the table has to give the same answer.
      for (std::size_t i = 0; i < model.size(); ++i)
        if (model[i].source == source && model[i].port == port) return static_cast<int>(i);
      return -1;
    };
    for (int step = 0; step < 4000; ++step) {
      const std::uint32_t source = 1 + rng() % 3;
      const auto port = static_cast<std::uint16_t>(rng() % 12);
      switch (rng() % 6) {
        case 0:
        case 1: {  // add, possibly a duplicate key
          const std::uint32_t now = ticks.NowMs();
          int expect = -1;
          for (std::size_t i = 0; i < model.size() && expect < 0; ++i) {
            const auto& m = model[i];
            // The first comparison guards the unsigned subtraction. With now at 4000 and activity
            // at 9000, the difference would be 4294962296 and the entry would wrongly seem idle.
            if (m.source == 0 || (m.last_activity < now && now - m.last_activity > 120000))
              expect = static_cast<int>(i);
          }
          if (expect < 0) {
            expect = static_cast<int>(model.size());
            model.emplace_back();
          }
          model[static_cast<std::size_t>(expect)] = {source, port, now};
          ASSERT_EQ(table.AddStream(Entry(key_of(source, port), now)), expect);
          break;
        }
        case 2: {  // free
          if (model.empty()) break;
          // The slot may be free already, so freeing twice is covered as well. The check for an
          // empty model above prevents a remainder by zero.
          const auto i = static_cast<std::int32_t>(rng() % model.size());
          model[static_cast<std::size_t>(i)].source = 0;
          table.FreeStream(i);
          break;
        }
        case 3: {  // activity
          if (model.empty()) break;
          const auto i = static_cast<std::int32_t>(rng() % model.size());
          model[static_cast<std::size_t>(i)].last_activity = ticks.NowMs();
          table.TouchStream(i, ticks.NowMs());
          break;
        }
        case 4:  // time passes, now and then far or backwards
          // Far jumps of 100000 to 149999 ms fall on both sides of the 120000 ms limit, so some
          // release entries in one go and others do not.
          ticks.Advance(rng() % 4 == 0 ? 100000 + rng() % 50000 : rng() % 3000);
          if (rng() % 50 == 0) ticks.Set(rng());
          break;
        case 5: {  // direct store
          // The index can be up to two places past the next new slot, which leaves free gaps, or
          // it can hit a live slot and replace its key.
          const auto i = static_cast<std::int32_t>(rng() % (model.size() + 3));
          if (static_cast<std::size_t>(i) >= model.size())
            model.resize(static_cast<std::size_t>(i) + 1);
          model[static_cast<std::size_t>(i)] = {source, port, ticks.NowMs()};
          ASSERT_TRUE(table.SetStreamAt(i, Entry(key_of(source, port), ticks.NowMs())));
          break;
        }
      }
      ASSERT_EQ(table.Count(), static_cast<std::int32_t>(model.size()));
      // All 36 possible keys are looked up after every step, so an index entry that is stale or
      // lost shows at the step that caused it.
      for (std::uint32_t s = 1; s <= 3; ++s)
        for (std::uint16_t p = 0; p < 12; ++p)
          ASSERT_EQ(table.FindStreamIndex(key_of(s, p)), linear_find(s, p)) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace orvanta::capture
