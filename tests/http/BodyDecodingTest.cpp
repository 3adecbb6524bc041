// The body decoders every reader of HTTP bodies shares: chunk framing and content codings.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "http/Chunks.h"
#include "http/ContentDecoder.h"
#include "http/HeaderFields.h"

namespace orvanta::http {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + seed * 13) % 251);
  return b;
}

/// `window_bits` 31 gzip, 15 zlib, -15 raw deflate.
Bytes Compress(const Bytes& body, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, body.size()) + 64);
  z.next_in = const_cast<Bytef*>(body.data());
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

/// What a decoder made of one body fed in pieces of `piece` bytes.
struct Decoded {
  Bytes data;
  std::size_t consumed = 0;
  bool done = false;
  BodyDamage damage = BodyDamage::None;
  BodyDamage at_end = BodyDamage::None;
};

Decoded Dechunk(const Bytes& body, std::size_t piece) {
  ChunkDecoder chunks;
  Decoded out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::span<const std::uint8_t> part =
        std::span<const std::uint8_t>(body).subspan(at, std::min(piece, body.size() - at));
    const std::size_t n = chunks.Feed(part, [&out](std::span<const std::uint8_t> data) {
      out.data.insert(out.data.end(), data.begin(), data.end());
    });
    out.consumed += n;
    if (n < part.size()) break;
  }
  out.done = chunks.Done();
  out.damage = chunks.Damage();
  out.at_end = chunks.DamageAtEnd();
  return out;
}

TEST(ChunkDecoder, ReadsTheSameWhereverTheBytesAreCut) {
  const Bytes a = Pattern(300, 1);
  const Bytes b = Pattern(17, 2);
  auto chunk = [](std::string_view line, const Bytes& data, std::string_view end = "\r\n") {
    Bytes out = Text(line);
    out.insert(out.end(), data.begin(), data.end());
    const Bytes e = Text(end);
    out.insert(out.end(), e.begin(), e.end());
    return out;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes long_chunk = chunk("12c\r\n", a);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  struct Case {
    const char* name;
    Bytes body;
    Bytes data;
    bool done;
    BodyDamage damage;
    BodyDamage at_end;
    std::size_t unread;  // bytes not consumed (after the end, or from the bad byte on)
  };
  const Case kCases[] = {
      {"two_chunks_and_trailers",
       cat({chunk("12c;name=v\r\n", a), chunk("11\r\n", b), Text("0\r\nX-T: 1\r\n\r\n")}), ab, true,
       BodyDamage::None, BodyDamage::None, 0},
      {"upper_case_and_blanks_before_extensions",
       cat({chunk("12C \t;q=\"a;b\"\r\n", a), Text("0\r\n\r\n")}), a, true, BodyDamage::None,
       BodyDamage::None, 0},
      {"bare_line_feeds", cat({chunk("12c\n", a, "\n"), Text("0\n\n")}), a, true, BodyDamage::None,
       BodyDamage::None, 0},
      {"bytes_after_the_end_are_left", cat({chunk("11\r\n", b), Text("0\r\n\r\nHTTP/1.1")}), b,
       true, BodyDamage::None, BodyDamage::None, 8},
      {"cut_in_the_trailers", cat({chunk("11\r\n", b), Text("0\r\nX-T")}), b, false,
       BodyDamage::None, BodyDamage::None, 0},
      {"cut_in_data", Bytes(long_chunk.begin(), long_chunk.begin() + 105),
       Bytes(a.begin(), a.begin() + 100), false, BodyDamage::None, BodyDamage::CutInChunkData, 0},
      {"cut_in_a_size_line", cat({chunk("11\r\n", b), Text("1")}), b, false, BodyDamage::None,
       BodyDamage::CutInChunkSize, 0},
      {"no_digits",
       Text("zz\r\n"),
       {},
       false,
       BodyDamage::BadChunkSize,
       BodyDamage::CutInChunkSize,
       4},
      {"text_after_the_size",
       Text("11 x\r\n"),
       {},
       false,
       BodyDamage::BadChunkSize,
       BodyDamage::CutInChunkSize,
       3},
      {"data_without_its_line_end", cat({chunk("11\r\n", b, "X\r\n")}), b, false,
       BodyDamage::BadChunkEnd, BodyDamage::CutInChunkSize, 3},
      {"size_beyond_64_bits",
       Text("10000000000000000\r\n"),
       {},
       false,
       BodyDamage::ChunkSizeOverflow,
       BodyDamage::CutInChunkSize,
       3},
      {"size_line_too_long",
       cat({Text("1;"), Bytes(ChunkDecoder::kMaxSizeLine, 'x')}),
       {},
       false,
       BodyDamage::BadChunkSize,
       BodyDamage::CutInChunkSize,
       3},
  };
  for (const Case& c : kCases) {
    for (const std::size_t piece : {c.body.size() + 1, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      const Decoded d = Dechunk(c.body, piece);
      EXPECT_TRUE(d.data == c.data) << d.data.size() << " data bytes";
      EXPECT_EQ(d.done, c.done);
      EXPECT_EQ(d.damage, c.damage) << DescribeDamage(d.damage);
      EXPECT_EQ(d.at_end, c.at_end) << DescribeDamage(d.at_end);
      EXPECT_EQ(d.consumed, c.body.size() - c.unread);
    }
  }
}

TEST(ChunkDecoder, ChunkDataCanBePassedOverUnread) {
  ChunkDecoder chunks;
  const Bytes line = Text("100\r\n");
  EXPECT_EQ(chunks.Next(line).consumed, line.size());
  EXPECT_EQ(chunks.DataLeft(), 256u);
  chunks.SkipData(250);
  EXPECT_EQ(chunks.DataLeft(), 6u);
  const Bytes rest = Text("abcdefgh\r\n0\r\n\r\n");
  const ChunkDecoder::Run run = chunks.Next(rest);
  EXPECT_TRUE(run.data);
  EXPECT_EQ(run.consumed, 6u);
  EXPECT_EQ(chunks.Next(std::span(rest).subspan(6)).consumed, 0u);  // "gh" is no line end
  EXPECT_EQ(chunks.Damage(), BodyDamage::BadChunkEnd);
}

TEST(DechunkPrefix, CopiesTheFirstChunksDataAsFarAsItHasRoom) {
  const Bytes body = Text("3\r\nFLV\r\n2;x\r\n01\r\n0\r\n\r\n");
  struct Case {
    const char* name;
    std::size_t raw;   // raw bytes given
    std::size_t room;  // room for the data
    std::string data;
    bool whole;
  };
  const Case kCases[] = {
      {"all", body.size(), 16, "FLV01", true},
      {"room_for_four", body.size(), 4, "FLV0", false},
      {"cut_in_the_second_chunk", 14, 16, "FLV0", false},
      {"cut_in_a_size_line", 9, 16, "FLV", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.room);
    bool whole = false;
    const std::size_t n = DechunkPrefix(std::span(body).first(c.raw), out, whole);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.data);
    EXPECT_EQ(whole, c.whole);
  }
}

TEST(InflatePrefix, DecodesTheFirstBytesOfEachCoding) {
  const Bytes media = Pattern(5000, 3);
  const Bytes gzip = Compress(media, 31);
  Bytes corrupt = Compress(media, -15);
  corrupt[0] = 0xFF;  // a block of the reserved type
  struct Case {
    const char* name;
    ContentCoding coding;
    Bytes compressed;
    std::size_t room;
    std::int64_t decoded;  // -1: does not decode
    bool whole;
  };
  const Case kCases[] = {
      {"gzip_whole", ContentCoding::Gzip, gzip, 8192, 5000, true},
      {"gzip_first_512", ContentCoding::Gzip, gzip, 512, 512, false},
      {"gzip_cut", ContentCoding::Gzip,
       Bytes(gzip.begin(), gzip.begin() + static_cast<std::ptrdiff_t>(gzip.size() / 2)), 8192, -2,
       false},
      {"deflate_zlib_wrapped", ContentCoding::Deflate, Compress(media, 15), 8192, 5000, true},
      {"deflate_raw", ContentCoding::Deflate, Compress(media, -15), 8192, 5000, true},
      {"deflate_damaged", ContentCoding::Deflate, corrupt, 8192, -1, false},
      {"gzip_named_but_deflate_sent", ContentCoding::Gzip, Compress(media, 15), 8192, -1, false},
      {"identity_is_no_coding", ContentCoding::None, media, 8192, -1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.room);
    bool whole = true;
    const std::int64_t n = InflatePrefix(c.coding, c.compressed, out, whole);
    if (c.decoded == -2) {  // some, not all
      EXPECT_GT(n, 0);
      EXPECT_LT(n, 5000);
    } else {
      EXPECT_EQ(n, c.decoded);
    }
    EXPECT_EQ(whole, c.whole);
    if (n > 0) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, media.begin()));
    }
  }
}

TEST(ContentCodingOf, NamesTheCodingByTheLastItem) {
  struct Case {
    std::string_view value;
    ContentCoding coding;
  };
  const Case kCases[] = {
      {"gzip", ContentCoding::Gzip},       {" X-GZIP ", ContentCoding::Gzip},
      {"Deflate", ContentCoding::Deflate}, {"identity", ContentCoding::None},
      {"", ContentCoding::None},           {"br", ContentCoding::Other},
      {"gzip, br", ContentCoding::Other},  {"br, gzip", ContentCoding::Gzip},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.value));
    EXPECT_EQ(ContentCodingOf(c.value), c.coding);
  }
}

}  // namespace
}  // namespace orvanta::http
