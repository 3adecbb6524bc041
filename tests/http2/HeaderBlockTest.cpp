// The HPACK decoder of one direction: blocks that refer to each other, hostile blocks that
// poison it for good, table size limits, the field list bound; whole or byte by byte alike.
#include "http2/HeaderBlock.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <string>
#include <vector>

#include "tests/http2/FrameBuilder.h"
#include "tests/http2/StageLog.h"

namespace orvanta::http2::test {
namespace {

struct Decoded {
  BlockState State;
  test::Fields Fields;
  std::uint32_t Dropped = 0;
  bool operator==(const Decoded&) const = default;
};

/// Decodes the blocks one after another with one decoder, each fed in pieces of `piece` bytes.
std::vector<Decoded> DecodeAll(const std::vector<FrameBytes>& blocks, std::size_t piece,
                               std::uint32_t table_limit = 4096, std::size_t max_list = 65536) {
  HeaderDecoder decoder(max_list, 1 << 20);
  decoder.SetTableLimit(table_limit);
  std::vector<Decoded> out;
  for (const FrameBytes& block : blocks) {
    decoder.Begin();
    for (std::size_t at = 0; at < block.size(); at += piece)
      decoder.Feed(
          std::span<const std::uint8_t>(block).subspan(at, std::min(piece, block.size() - at)));
    const HeaderBlock& b = decoder.Finish();
    out.push_back({b.State(), FieldsOf(b), b.DroppedFields()});
  }
  return out;
}

TEST(Http2HeaderBlock, HostileBlocksPoisonTheDirection) {
  const FrameBytes good = Cat({Indexed(kStatus200), Literal("content-type", "video/mp4")});
  struct Row {
    const char* name;
    FrameBytes bad;
  };
  const Row kRows[] = {
      // A Huffman string of four 0xff: thirty bits of EOS padding.
      {"huffman_padding_beyond_seven_bits", Cat({{0x00, 0x01, 'x', 0x84, 0xff, 0xff, 0xff, 0xff}})},
      {"huffman_string_cut_mid_symbol", Cat({{0x00, 0x01, 'x', 0x81, 0x00}})},
      {"index_zero", Indexed(0)},
      {"index_beyond_both_tables", Indexed(70)},
      {"integer_too_long", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
      {"table_update_after_a_field", Cat({Indexed(kStatus200), TableSizeUpdate(0)})},
      {"table_update_beyond_the_limit", TableSizeUpdate(8192)},
      {"literal_cut_short", Cat({{0x00, 0x05, 'a', 'b'}})},
      {"string_length_past_the_block", Cat({{0x00, 0x7f, 0xff, 0xff, 0x03, 'a'}})},
      {"value_of_70000_bytes", Literal("x-long", std::string(70000, 'v'))},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
      const std::vector<Decoded> got = DecodeAll({good, row.bad, good}, piece);
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[0].State, BlockState::Decoded);
      EXPECT_EQ(got[1].State, BlockState::Undecodable);
      EXPECT_TRUE(got[1].Fields.empty());
      EXPECT_EQ(got[2].State, BlockState::Undecodable);  // good, but after the poison
    }
  }
}

TEST(Http2HeaderBlock, ValidBlocksDecodeAlikeInAnyPieces) {
  struct Row {
    const char* name;
    std::vector<FrameBytes> blocks;
    std::vector<Fields> want;
    std::uint32_t table_limit;
  };
  const Row kRows[] = {
      {"dynamic_entries_referred_to_later",
       {Cat({Indexed(kStatus200), Indexing("x-a", "1"), Indexing("x-b", "2")}),
        Cat({Indexed(62), Indexed(63)})},
       {{{":status", "200"}, {"x-a", "1"}, {"x-b", "2"}}, {{"x-b", "2"}, {"x-a", "1"}}},
       4096},
      {"two_updates_at_the_start",
       {Cat({TableSizeUpdate(0), TableSizeUpdate(4096), Indexing("x-a", "1")}), Indexed(62)},
       {{{"x-a", "1"}}, {{"x-a", "1"}}},
       4096},
      {"update_to_zero_empties_the_table",
       {Indexing("x-a", "1"), Cat({TableSizeUpdate(0), Indexed(kStatus200)})},
       {{{"x-a", "1"}}, {{":status", "200"}}},
       4096},
      {"empty_block", {FrameBytes{}}, {{}}, 4096},
      {"a_larger_table_allowed",
       {Cat({TableSizeUpdate(65536), Indexing("x-a", "1")})},
       {{{"x-a", "1"}}},
       65536},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
      const std::vector<Decoded> got = DecodeAll(row.blocks, piece, row.table_limit);
      ASSERT_EQ(got.size(), row.want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].State, BlockState::Decoded);
        EXPECT_EQ(got[i].Fields, row.want[i]);
      }
    }
  }
}

/// Blocks from libnghttp2's own encoder (Huffman strings, indexing, table size changes).
TEST(Http2HeaderBlock, TheEncodersBlocksComeBackAsEncoded) {
  nghttp2_hd_deflater* deflater = nullptr;
  ASSERT_EQ(nghttp2_hd_deflate_new(&deflater, 4096), 0);
  const std::vector<Fields> lists = {
      {{":status", "206"}, {"content-type", "video/mp4"}, {"content-range", "bytes 0-99/1000"}},
      {{":status", "206"}, {"content-type", "video/mp4"}, {"content-range", "bytes 100-199/1000"}},
      {{":status", "200"}, {"set-cookie", std::string(3000, 'z')}, {"content-type", "video/mp4"}},
      {{":status", "200"}, {"content-type", "video/mp4"}},
  };
  std::vector<FrameBytes> blocks;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (i == 3) {
      ASSERT_EQ(nghttp2_hd_deflate_change_table_size(deflater, 256), 0);
    }
    std::vector<nghttp2_nv> nva;
    for (const auto& [name, value] : lists[i]) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                     value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    FrameBytes block(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()));
    const ssize_t n =
        nghttp2_hd_deflate_hd(deflater, block.data(), block.size(), nva.data(), nva.size());
    ASSERT_GT(n, 0);
    block.resize(static_cast<std::size_t>(n));
    blocks.push_back(block);
  }
  nghttp2_hd_deflate_del(deflater);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    const std::vector<Decoded> got = DecodeAll(blocks, piece);
    ASSERT_EQ(got.size(), lists.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].State, BlockState::Decoded);
      EXPECT_EQ(got[i].Fields, lists[i]);
    }
  }
}

TEST(Http2HeaderBlock, FieldsBeyondTheListBoundAreDroppedButStillIndexed) {
  // Each field counts 32 + its name and value: three of "x-N: 60 bytes" make 285 of 330.
  const FrameBytes big =
      Cat({Indexing("x-1", std::string(60, 'a')), Indexing("x-2", std::string(60, 'b')),
           Indexing("x-3", std::string(60, 'c')), Indexing("x-4", std::string(60, 'd')),
           Literal("x-5", "e")});
  const std::vector<Decoded> got = DecodeAll({big, Indexed(62)}, 7, 4096, 330);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].State, BlockState::Decoded);
  EXPECT_EQ(got[0].Fields.size(), 4u);  // x-4 did not fit; the short x-5 still did
  EXPECT_EQ(got[0].Dropped, 1u);
  EXPECT_EQ(got[0].Fields.back(), (std::pair<std::string, std::string>("x-5", "e")));
  EXPECT_EQ(got[1].Fields, (Fields{{"x-4", std::string(60, 'd')}}));
}

TEST(Http2HeaderBlock, APoisonedDecoderLetsItsTableGo) {
  HeaderDecoder decoder(65536, 65536);
  decoder.SetTableLimit(65536);
  decoder.Begin();
  const FrameBytes fill =
      Cat({TableSizeUpdate(65536), Indexing("x-fill", std::string(40000, 'f'))});
  decoder.Feed(fill);
  EXPECT_EQ(decoder.Finish().State(), BlockState::Decoded);
  EXPECT_GT(decoder.Footprint(), 40000u);
  decoder.Begin();
  decoder.Fail();
  EXPECT_EQ(decoder.Finish().State(), BlockState::Undecodable);
  EXPECT_TRUE(decoder.Poisoned());
  EXPECT_LT(decoder.Footprint(), 20000u);
}

}  // namespace
}  // namespace orvanta::http2::test
