/*
 * Checks the byte order, bounds and sticky failure of ByteReader and ByteWriter, mostly by running
 * tables of cases over small buffers. Counting makes the input for most reader tests, and ReadAt
 * and ReadAtCursor turn a Field into the matching typed call, so that one table can mix widths.
 * Tests that expect a failure take a new reader or writer per case, since one failure makes all
 * later calls on the same object fail. The buffers are named variables because both classes hold
 * only a span of them.
 */
#include "util/ByteReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvanta::util {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 01 02 03 ... : every field read from it shows its byte order.
Bytes Counting(std::size_t n) {
  // Byte i holds i + 1, so for n up to 255 no byte is 0 and the 0 of a failed read cannot be taken
  // for data. From n = 256 on the value wraps to 0.
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

// Lets a table row pick the width and byte order of a read.
enum class Field { U8, BE16, BE32, BE64, LE16, LE32, LE64, Raw32 };

// Widens each result to 64 bits so that one expected-value column serves all widths. The reader
// comes by reference because the caller checks its ok() and cursor afterwards.
std::uint64_t ReadAt(ByteReader& r, Field field, std::size_t pos) {
  switch (field) {
    case Field::U8:
      return r.U8(pos);
    case Field::BE16:
      return r.BE16(pos);
    case Field::BE32:
      return r.BE32(pos);
    case Field::BE64:
      return r.BE64(pos);
    case Field::LE16:
      return r.LE16(pos);
    case Field::LE32:
      return r.LE32(pos);
    case Field::LE64:
      return r.LE64(pos);
    case Field::Raw32:
      return r.Raw32(pos);
  }
  // Not reached for the listed enumerators. With no default in the switch, a compiler can warn
  // when a new one is left out.
  return 0;
}

// The cursor form of ReadAt: the same field gives a different value on each call, because a read
// that fits moves the cursor by its width.
std::uint64_t ReadAtCursor(ByteReader& r, Field field) {
  switch (field) {
    case Field::U8:
      return r.U8();
    case Field::BE16:
      return r.BE16();
    case Field::BE32:
      return r.BE32();
    case Field::BE64:
      return r.BE64();
    case Field::LE16:
      return r.LE16();
    case Field::LE32:
      return r.LE32();
    case Field::LE64:
      return r.LE64();
    case Field::Raw32:
      return 0;  // positional only
  }
  return 0;
}

// Builds the expected Raw32 value with the same memory copy, so the test holds on either kind of
// host: 3, 4, 5, 6 give 0x06050403 on a little-endian one and 0x03040506 on a big-endian one.
std::uint32_t HostRaw32(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::array<std::uint8_t, 4> bytes = {a, b, c, d};
  std::uint32_t v;
  std::memcpy(&v, bytes.data(), 4);
  return v;
}

// Pairs an exact fit with a read one byte short. In 8 bytes, BE16 at 6 takes the last two and
// gives 0x0708, while at 7 only one is left and it gives 0.
TEST(ByteReader, ReadsEachWidthInItsByteOrderUpToTheLastByte) {
  struct Case {
    const char* name;
    std::size_t size;
    Field field;
    std::size_t pos;
    bool ok;
    std::uint64_t value;  // 0 whenever the read fails
  };
  // In the wrap row, pos + 4 would come to 2 and look valid. Fits avoids the sum: it compares pos
  // with the size first, then n with what is left.
  const Case kCases[] = {
      {"u8_first", 8, Field::U8, 0, true, 0x01},
      {"u8_last_byte", 8, Field::U8, 7, true, 0x08},
      {"u8_one_past_the_end", 8, Field::U8, 8, false, 0},
      {"be16", 8, Field::BE16, 1, true, 0x0203},
      {"le16", 8, Field::LE16, 1, true, 0x0302},
      {"be16_exact_fit", 8, Field::BE16, 6, true, 0x0708},
      {"be16_one_short", 8, Field::BE16, 7, false, 0},
      {"be32", 8, Field::BE32, 0, true, 0x01020304},
      {"le32", 8, Field::LE32, 0, true, 0x04030201},
      {"le32_exact_fit", 8, Field::LE32, 4, true, 0x08070605},
      {"le32_one_short", 8, Field::LE32, 5, false, 0},
      {"be64_exact_fit", 8, Field::BE64, 0, true, 0x0102030405060708},
      {"le64_exact_fit", 8, Field::LE64, 0, true, 0x0807060504030201},
      {"be64_one_short", 7, Field::BE64, 0, false, 0},
      {"le64_one_short", 8, Field::LE64, 1, false, 0},
      {"raw32_as_stored", 8, Field::Raw32, 2, true, HostRaw32(3, 4, 5, 6)},
      {"raw32_one_short", 8, Field::Raw32, 5, false, 0},
      {"empty_bytes", 0, Field::U8, 0, false, 0},
      // A position so large that pos + n wraps must not pass the check.
      {"position_near_max_does_not_wrap", 8, Field::BE32, static_cast<std::size_t>(-2), false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Must outlive the reader below, which keeps a view of these bytes.
    const Bytes bytes = Counting(c.size);
    ByteReader r(bytes);
    EXPECT_EQ(ReadAt(r, c.field, c.pos), c.value);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.Position(), 0u);  // positional reads leave the cursor alone
  }
}

TEST(ByteReader, AFailureIsStickyAndLaterReadsThatWouldFitGiveZero) {
  const Bytes bytes = Counting(4);
  ByteReader r(bytes);
  EXPECT_EQ(r.BE16(0), 0x0102);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.BE32(1), 0u);  // one short
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U8(0), 0);  // would fit, but the reader has failed
  EXPECT_EQ(r.BE16(), 0);
  EXPECT_TRUE(r.Bytes(0, 1).empty());
  // Zero bytes fit at any valid cursor, so this is false only because Need also requires that
  // nothing failed before.
  EXPECT_FALSE(r.Skip(0));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.Position(), 0u);
  // Questions do not fail it or depend on it.
  EXPECT_TRUE(r.Fits(0, 4));
  EXPECT_FALSE(r.Fits(1, 4));
}

// Entries of fields and values pair up by index, so both lists of a case need the same length.
TEST(ByteReader, CursorReadsMoveOnlyWhenTheyFit) {
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<Field> fields;
    std::vector<std::uint64_t> values;
    bool ok;
    std::size_t position;  // the cursor afterwards
  };
  // In the first row the reads start at 0, 1, 3 and 7 and end at 15. In the second, LE32 finds 3
  // bytes left at cursor 2, so it gives 0 and the cursor stays at 2. In the last, U8 would fit but
  // comes after a failure.
  const Case kCases[] = {
      {"mixed_widths_exact_fit",
       15,
       {Field::U8, Field::BE16, Field::LE32, Field::BE64},
       {0x01, 0x0203, 0x07060504, 0x08090A0B0C0D0E0F},
       true,
       15},
      {"last_read_one_short", 5, {Field::BE16, Field::LE32}, {0x0102, 0}, false, 2},
      {"empty", 0, {Field::U8}, {0}, false, 0},
      {"sticky_after_a_failed_read", 3, {Field::BE32, Field::U8}, {0, 0}, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Counting(c.size);
    ByteReader r(bytes);
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(ReadAtCursor(r, c.fields[i]), c.values[i]) << "field " << i;
    }
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.Position(), c.position);
    EXPECT_EQ(r.Remaining(), c.size - c.position);
  }
}

// Skip and Sub act on one reader in turn, so a failed Skip must also fail a Sub that would fit by
// itself, as in the row that skips 11 of 10 bytes.
TEST(ByteReader, SkipBytesAndSubReadersStayInsideTheBytes) {
  struct Case {
    const char* name;
    std::size_t skip;
    std::size_t sub_pos;
    std::size_t sub_size;
    bool ok;
  };
  const Case kCases[] = {
      {"skip_to_the_end_and_sub_of_all", 10, 0, 10, true},
      {"skip_one_past_the_end", 11, 0, 1, false},
      {"empty_sub_at_the_end", 0, 10, 0, true},
      {"sub_one_short", 0, 3, 8, false},
      {"sub_past_the_end", 0, 11, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Counting(10);
    ByteReader r(bytes);
    r.Skip(c.skip);
    // The position counts from the start of the bytes, not from the cursor: after a skip of 10,
    // Sub(0, 10) still covers everything.
    ByteReader sub = r.Sub(c.sub_pos, c.sub_size);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(sub.ok(), c.ok);
    EXPECT_EQ(sub.Size(), c.ok ? c.sub_size : 0u);
  }

  // A sub-reader reads from its own start and cannot see past its end.
  const Bytes bytes = Counting(10);
  ByteReader r(bytes);
  // Covers the bytes 5 to 8. Offset 4 of the sub-reader would be the parent's byte 9, which it
  // must not reach.
  ByteReader sub = r.Sub(4, 4);
  EXPECT_EQ(sub.BE32(0), 0x05060708u);
  EXPECT_EQ(sub.U8(4), 0);
  EXPECT_FALSE(sub.ok());
  EXPECT_TRUE(r.ok());  // the parent does not share the child's failure
  ByteReader rest = r.From(7);
  EXPECT_EQ(rest.Size(), 3u);
  EXPECT_EQ(rest.U8(), 8);
  // Starting exactly at the end is valid and gives an empty reader that has not failed; one
  // further fails both readers, so that check comes last for r.
  EXPECT_EQ(r.From(10).Size(), 0u);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.From(11).ok());
  EXPECT_FALSE(r.ok());

  // A new reader, because From(11) has made r fail for good.
  ByteReader b(bytes);
  const auto view = b.Bytes(8, 2);
  EXPECT_EQ(view.data(), bytes.data() + 8);  // a view, not a copy
  EXPECT_EQ(view.size(), 2u);
  EXPECT_EQ(b.Bytes(3).size(), 3u);
  // Only the one-argument Bytes moved the cursor; the view taken at 8 did not.
  EXPECT_EQ(b.Position(), 3u);
  // An empty view may be a valid result or a failed one; only ok() tells them apart, as the next
  // three checks show.
  EXPECT_TRUE(b.Bytes(0, 0).empty());
  EXPECT_TRUE(b.ok());
  EXPECT_TRUE(b.Bytes(9, 2).empty());
  EXPECT_FALSE(b.ok());
}

TEST(ByteReader, FindAndStartsWithAnswerWithoutFailing) {
  const Bytes bytes = {'a', 'b', 'c', '\r', '\n', '\r', '\n', 'x'};
  const Bytes block_end = {'\r', '\n', '\r', '\n'};
  const Bytes too_long = {'x', 'y'};
  // Shared by all cases, since Find and StartsWith are const and cannot clear ok(). The ok() check
  // after them confirms this for every call, including those that find nothing.
  ByteReader r(bytes);
  struct Case {
    const char* name;
    std::size_t from;
    Bytes pattern;
    std::size_t found;
  };
  // The size is 8, so the four-byte pattern can start at 4 at the latest. An empty pattern matches
  // at 8, the end itself, but at 9 even that is out of range.
  const Case kCases[] = {
      {"block_end", 0, block_end, 3},
      {"from_the_match", 3, block_end, 3},
      {"one_after_the_match", 4, block_end, ByteReader::kNotFound},
      {"pattern_at_the_very_end", 0, {'x'}, 7},
      {"pattern_one_longer_than_what_is_left", 7, too_long, ByteReader::kNotFound},
      {"empty_pattern_at_the_end", 8, {}, 8},
      {"from_past_the_end", 9, {'a'}, ByteReader::kNotFound},
      {"byte_value_repeated_later", 4, {'\n'}, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.Find(c.from, c.pattern), c.found);
  }
  EXPECT_EQ(r.Find(0, std::uint8_t{'c'}), 2u);
  EXPECT_TRUE(r.StartsWith(0, Bytes{'a', 'b'}));
  EXPECT_FALSE(r.StartsWith(7, too_long));
  EXPECT_TRUE(r.StartsWith(8, Bytes{}));
  EXPECT_FALSE(r.StartsWith(9, Bytes{}));
  EXPECT_TRUE(r.ok());

  const Bytes empty;
  ByteReader e(empty);
  // The length test returns before any byte is looked at, so an empty span with no storage is
  // fine.
  EXPECT_EQ(e.Find(0, std::uint8_t{0}), ByteReader::kNotFound);
  EXPECT_TRUE(e.ok());
}

// Compares the whole buffer after each write, which also shows that a write one byte short stores
// nothing, not even the part that would fit.
TEST(ByteWriter, WritesBigEndianInsideTheBufferAndFailsStickily) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t pos;
    int width;  // 1, 2, 4, or 0 for a three-byte run
    bool ok;
    Bytes after;
  };
  const Case kCases[] = {
      {"u8_last_byte", 4, 3, 1, true, {0, 0, 0, 0xA1}},
      {"be16_exact_fit", 4, 2, 2, true, {0, 0, 0xA1, 0xB2}},
      {"be16_one_short", 4, 3, 2, false, {0, 0, 0, 0}},
      {"be32_exact_fit", 4, 0, 4, true, {0xA1, 0xB2, 0xC3, 0xD4}},
      {"be32_one_short", 4, 1, 4, false, {0, 0, 0, 0}},
      {"run_exact_fit", 4, 1, 0, true, {0, 1, 2, 3}},
      {"run_one_short", 4, 2, 0, false, {0, 0, 0, 0}},
      {"empty_buffer", 0, 0, 1, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Zeros make untouched bytes visible, as no value written below contains a zero byte.
    Bytes buffer(c.size, 0);
    ByteWriter w(buffer);
    switch (c.width) {
      case 1:
        w.U8(c.pos, 0xA1);
        break;
      case 2:
        w.BE16(c.pos, 0xA1B2);
        break;
      case 4:
        w.BE32(c.pos, 0xA1B2C3D4);
        break;
      default:
        w.Bytes(c.pos, Bytes{1, 2, 3});
        break;
    }
    EXPECT_EQ(w.ok(), c.ok);
    EXPECT_EQ(buffer, c.after);
    // The size test keeps buffer[0] from being read in the empty case.
    if (!c.ok && c.size > 0) {
      w.U8(0, 0xFF);  // would fit, but the writer has failed
      EXPECT_EQ(buffer[0], 0);
    }
  }
}

}  // namespace
}  // namespace orvanta::util
