// The open-stream table against a std::map under the same random inserts and erases, ids that
// crowd one home slot, and its return to the smallest size.
#include "http2/StreamTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace orvanta::http2 {
namespace {

TEST(Http2StreamTable, AgreesWithAMapUnderRandomUse) {
  struct Row {
    const char* name;
    std::uint32_t id_range;  // ids drawn from 1..id_range
    int operations;
  };
  const Row kRows[] = {{"few_ids_crowded", 40, 20000}, {"many_ids", 5000, 50000}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::mt19937 random(7);
    StreamTable table;
    std::map<std::uint32_t, std::uint64_t> model;
    for (int i = 0; i < row.operations; ++i) {
      const std::uint32_t id = 1 + random() % row.id_range;
      const bool open = model.count(id) != 0;
      if (!open && random() % 3 != 0) {
        StreamSlot* slot = table.Insert(id);
        ASSERT_NE(slot, nullptr);
        slot->User = id * 3u;
        model[id] = id * 3u;
      } else if (open) {
        table.Erase(id);
        model.erase(id);
      }
      ASSERT_EQ(table.Size(), model.size());
      const std::uint32_t probe = 1 + random() % row.id_range;
      StreamSlot* found = table.Find(probe);
      ASSERT_EQ(found != nullptr, model.count(probe) != 0) << probe;
      if (found != nullptr) {
        EXPECT_EQ(found->User, model[probe]);
      }
    }
    std::size_t visited = 0;
    table.ForEach([&](StreamSlot& s) {
      ++visited;
      EXPECT_EQ(model.count(s.Id), 1u);
    });
    EXPECT_EQ(visited, model.size());
  }
}

TEST(Http2StreamTable, GivesItsMemoryBackWhenEmpty) {
  StreamTable table;
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_EQ(table.Insert(0), nullptr);  // 0 is no stream
  for (std::uint32_t id = 1; id < 20000; id += 2) ASSERT_NE(table.Insert(id), nullptr);
  EXPECT_GE(table.Footprint(), 10000 * sizeof(StreamSlot));
  for (std::uint32_t id = 1; id < 20000; id += 2) table.Erase(id);
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_LE(table.Footprint(), 8 * sizeof(StreamSlot));
  table.Erase(5);  // not open: nothing happens
  EXPECT_EQ(table.Size(), 0u);
}

}  // namespace
}  // namespace orvanta::http2
