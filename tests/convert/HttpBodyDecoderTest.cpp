#include "convert/HttpBodyDecoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/ConversionDriver.h"
#include "tests/convert/HttpBodyBuilders.h"

namespace orvanta::convert {
namespace {

using orvanta::test::ReadAll;
using orvanta::test::TempDir;
using orvanta::test::WriteAll;
using test::Append;
using test::Bytes;
using test::Cat;
using test::Chunker;
using test::Compress;
using test::Gzip;
using test::Media;
using test::Prefix;
using test::Slice;
using test::Text;
using test::Wrapper;
namespace fs = std::filesystem;

// One body decoded in place by the driver, with the capture's folder afterwards.
struct Decoded {
  // Keeps its default values if the driver does not return exactly one result.
  DecodedBody Body;
  // What stands at the capture's path after the call: the decoded media, or the untouched capture
  // when decoding failed.
  Bytes File;
  bool TemporaryLeft = false;
};

// The file is read back while dir is still in scope. The name body.flv~0 is the capture's path
// with ~0 added; such a file must be gone after success and failure alike.
Decoded DecodeOne(const Bytes& capture, bool chunked, ContentCoding coding) {
  TempDir dir;
  WriteAll(dir.Path() / "body.flv", capture);
  const HttpBodyFile files[] = {{dir.Text("body.flv"), chunked, coding}};
  auto results = DecodeHttpBodies(files);
  Decoded out;
  if (results.size() == 1) out.Body = results[0];
  out.File = ReadAll(dir.Path() / "body.flv");
  out.TemporaryLeft = fs::exists(dir.Path() / "body.flv~0");
  return out;
}

const Bytes kMedia = Media(200000, 1);  // spans several 64 KiB read blocks
// The two pieces differ in seed and in length, so a lost, repeated or swapped piece shows in the
// bytes, and a lost one also in the size.
const Bytes kFirst = Media(30000, 2);
const Bytes kSecond = Media(50000, 3);

// Bodies whose framing and coding are whole: the file ends up holding exactly the media.
TEST(HttpBodyDecoder, WholeBodiesGiveTheMediaBytes) {
  Chunker odd_sizes;
  // The last size repeats until the media is used up. The first five chunks take 165,540 of the
  // 200,000 bytes, and the other 34,460 go out as 2,153 chunks of 16 and one of 12.
  odd_sizes.Sizes = {1, 7, 65529, 3, 100000, 16};  // size lines across the read blocks
  Chunker with_extensions;
  // The quoted semicolon belongs to the extension, so the size has to end at the blank before it.
  // The upper-case digits matter for the last data chunk of the plain media, 3392 bytes, whose
  // size line begins with D40.
  with_extensions.Extension = " ;name=value;q=\"a;b\"";
  with_extensions.Trailers = {"Expires: never", "X-Checksum: 1234"};
  with_extensions.UpperCase = true;
  Chunker bare_lf;
  bare_lf.Eol = "\n";
  Chunker no_final_crlf;  // "0\r\n" and nothing after it
  no_final_crlf.FinalEmptyLine = false;
  const Chunker plain;

  struct Case {
    const char* name;
    Bytes capture;
    bool chunked;
    ContentCoding coding;
    Bytes media;
  };
  // Deflate stands for both zlib-wrapped and raw streams, so the decoder has to tell them apart
  // from the data. A gzip body may hold several members, whose media is joined, and zeros after
  // the last member are no damage. A capture of no bytes is a whole gzip body, but a chunked body
  // needs at least its last chunk to count as whole.
  const Case kCases[] = {
      {"chunked_at_odd_sizes", odd_sizes.Frame(kMedia), true, ContentCoding::None, kMedia},
      {"chunked_with_extensions_and_trailers", with_extensions.Frame(kMedia), true,
       ContentCoding::None, kMedia},
      {"chunked_with_bare_lf_lines", bare_lf.Frame(kMedia), true, ContentCoding::None, kMedia},
      {"last_chunk_without_the_final_crlf", no_final_crlf.Frame(kMedia), true, ContentCoding::None,
       kMedia},
      {"bytes_after_the_last_chunk_are_not_media",
       Cat(plain.Frame(kMedia), Text("HTTP/1.1 200 OK\r\n\r\n")), true, ContentCoding::None,
       kMedia},
      {"gzip", Gzip(kMedia), false, ContentCoding::Gzip, kMedia},
      {"gzip_two_members", Cat(Gzip(kFirst), Gzip(kSecond, 1)), false, ContentCoding::Gzip,
       Cat(kFirst, kSecond)},
      {"gzip_then_trailing_zeros", Cat(Gzip(kFirst), Bytes(100, 0)), false, ContentCoding::Gzip,
       kFirst},
      {"deflate_zlib_wrapped", Compress({kMedia}, Wrapper::Zlib).Stream, false,
       ContentCoding::Deflate, kMedia},
      {"deflate_raw", Compress({kMedia}, Wrapper::Raw).Stream, false, ContentCoding::Deflate,
       kMedia},
      {"deflate_raw_stored", Compress({kFirst}, Wrapper::Raw, 0).Stream, false,
       ContentCoding::Deflate, kFirst},
      {"chunked_gzip", odd_sizes.Frame(Gzip(kMedia, 1)), true, ContentCoding::Gzip, kMedia},
      {"chunked_deflate_raw_with_trailers",
       with_extensions.Frame(Compress({kMedia}, Wrapper::Raw).Stream), true, ContentCoding::Deflate,
       kMedia},
      {"empty_chunked_body", Text("0\r\n\r\n"), true, ContentCoding::None, {}},
      {"empty_gzip_body", {}, false, ContentCoding::Gzip, {}},
      {"chunked_empty_gzip_stream", plain.Frame(Gzip({})), true, ContentCoding::Gzip, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto out = DecodeOne(c.capture, c.chunked, c.coding);
    EXPECT_EQ(out.Body.Outcome, BodyOutcome::Decoded);
    EXPECT_EQ(out.Body.Damage, BodyDamage::None) << DescribeDamage(out.Body.Damage);
    EXPECT_EQ(out.Body.DecodedSize, c.media.size());
    EXPECT_TRUE(out.File == c.media) << "file of " << out.File.size() << " bytes";
    EXPECT_FALSE(out.TemporaryLeft);
  }
}

// Cut or damaged bodies: the file keeps exactly the bytes that decoded before the damage, and
// the result says it is incomplete, why, and from where the media is missing.
TEST(HttpBodyDecoder, DamagedBodiesKeepWhatDecodedAndAreIncomplete) {
  const Chunker plain;
  const Bytes framed = plain.Frame(kMedia);  // 4096-byte chunks: "1000\r\n" + data + "\r\n"
  constexpr std::size_t kChunkRecord = 6 + 4096 + 2;
  // The gzip and deflate streams put out kFirst whole once PieceEnds[0] bytes are read.
  const auto gzip = Compress({kFirst, kSecond}, Wrapper::Gzip);
  const auto raw = Compress({kFirst, kSecond}, Wrapper::Raw);
  Bytes bad_block = gzip.Stream;  // a block header of the reserved type after the flush
  bad_block[gzip.PieceEnds[0]] = 0xFF;
  Bytes bad_crc = gzip.Stream;
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  const Bytes overflow =
      Cat(Prefix(framed, kChunkRecord), Text("10000000000000000\r\n"), Media(100, 9));
  // The framed offset of the gzip stream's byte PieceEnds[0] + 2: nothing of kSecond decodes.
  const std::size_t k = gzip.PieceEnds[0] + 2;
  const std::size_t in_chunks = k + (k / 4096) * kChunkRecord - (k / 4096) * 4096 + 6;
  const Bytes huge_cut = Cat(Prefix(framed, kChunkRecord), Text("ffffffffffffffff\r\nabc"));
  // 32 MiB of zeros in some 32 KB, one read block: decoded up to the ratio's bound, no further.
  const Bytes zeros(std::size_t{32} << 20, 0);
  const Bytes bomb = Gzip(zeros);
  const Bytes chunked_bomb = plain.Frame(bomb);
  auto bound = [](std::size_t captured) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(
        HttpBodyDecoder::kMinDecodedBound, HttpBodyDecoder::kMaxDecodedRatio * captured));
  };

  struct Case {
    const char* name;
    Bytes capture;
    bool chunked;
    ContentCoding coding;
    Bytes media;
    BodyDamage damage;
  };
  const Case kCases[] = {
      {"cut_in_the_middle_of_a_chunk", Prefix(framed, 2 * kChunkRecord + 6 + 1000), true,
       ContentCoding::None, Prefix(kMedia, 2 * 4096 + 1000), BodyDamage::CutInChunkData},
      {"cut_in_the_middle_of_a_size_line", Prefix(framed, 2 * kChunkRecord + 2), true,
       ContentCoding::None, Prefix(kMedia, 2 * 4096), BodyDamage::CutInChunkSize},
      {"cut_between_data_and_its_crlf", Prefix(framed, kChunkRecord - 1), true, ContentCoding::None,
       Prefix(kMedia, 4096), BodyDamage::CutInChunkSize},
      {"cut_before_the_last_chunk", Prefix(framed, framed.size() - 5), true, ContentCoding::None,
       kMedia, BodyDamage::CutInChunkSize},
      {"chunk_size_overflows_64_bits", overflow, true, ContentCoding::None, Prefix(kMedia, 4096),
       BodyDamage::ChunkSizeOverflow},
      {"largest_chunk_size_cut", huge_cut, true, ContentCoding::None,
       Cat(Prefix(kMedia, 4096), Text("abc")), BodyDamage::CutInChunkData},
      {"size_line_without_digits", Cat(Prefix(framed, kChunkRecord), Text("zz\r\n")), true,
       ContentCoding::None, Prefix(kMedia, 4096), BodyDamage::BadChunkSize},
      {"size_line_too_long",
       Cat(Prefix(framed, kChunkRecord), Text("1;"), Bytes(5000, 'x'), Text("\r\nA")), true,
       ContentCoding::None, Prefix(kMedia, 4096), BodyDamage::BadChunkSize},
      {"data_not_followed_by_crlf", Cat(Prefix(framed, kChunkRecord - 2), Text("XX")), true,
       ContentCoding::None, Prefix(kMedia, 4096), BodyDamage::BadChunkEnd},
      {"cut_in_the_gzip_stream", Prefix(gzip.Stream, gzip.PieceEnds[0] + 3), false,
       ContentCoding::Gzip, kFirst, BodyDamage::CutInStream},
      {"cut_in_the_gzip_trailer", Prefix(gzip.Stream, gzip.Stream.size() - 3), false,
       ContentCoding::Gzip, Cat(kFirst, kSecond), BodyDamage::CutInStream},
      {"cut_in_a_second_gzip_member", Cat(Gzip(kSecond), Prefix(gzip.Stream, gzip.PieceEnds[0])),
       false, ContentCoding::Gzip, Cat(kSecond, kFirst), BodyDamage::CutInStream},
      {"corrupt_gzip_block", bad_block, false, ContentCoding::Gzip, kFirst,
       BodyDamage::CorruptStream},
      {"corrupt_gzip_checksum", bad_crc, false, ContentCoding::Gzip, Cat(kFirst, kSecond),
       BodyDamage::CorruptStream},
      {"cut_in_a_raw_deflate_stream", Prefix(raw.Stream, raw.PieceEnds[0] + 1), false,
       ContentCoding::Deflate, kFirst, BodyDamage::CutInStream},
      {"chunked_gzip_cut_in_a_chunk", Prefix(plain.Frame(gzip.Stream), in_chunks), true,
       ContentCoding::Gzip, kFirst, BodyDamage::CutInChunkData},
      {"chunks_end_before_the_gzip_stream", plain.Frame(Prefix(gzip.Stream, gzip.PieceEnds[0])),
       true, ContentCoding::Gzip, kFirst, BodyDamage::CutInStream},
      {"gzip_of_a_thousand_to_one", bomb, false, ContentCoding::Gzip,
       Prefix(zeros, bound(bomb.size())), BodyDamage::DecodedLimit},
      {"chunked_gzip_of_a_thousand_to_one", chunked_bomb, true, ContentCoding::Gzip,
       Prefix(zeros, bound(chunked_bomb.size())), BodyDamage::DecodedLimit},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto out = DecodeOne(c.capture, c.chunked, c.coding);
    EXPECT_EQ(out.Body.Outcome, BodyOutcome::Incomplete);
    EXPECT_EQ(out.Body.Damage, c.damage) << DescribeDamage(out.Body.Damage);
    EXPECT_EQ(out.Body.DecodedSize, c.media.size());
    EXPECT_LE(out.Body.StoppedAt, c.capture.size());
    EXPECT_TRUE(out.File == c.media)
        << "file of " << out.File.size() << " bytes, wanted " << c.media.size();
    EXPECT_FALSE(out.TemporaryLeft);
  }
}

// Where the damage comes before the first decoded byte, the capture is worth more than an
// empty output: it stays as it was captured.
TEST(HttpBodyDecoder, DamageBeforeAnyMediaKeepsTheCapture) {
  Bytes bad_method = Gzip(kFirst);
  // Byte 2 of a gzip header names the compression method, and 8 is the value for deflate.
  bad_method[2] = 7;  // not deflate
  struct Case {
    const char* name;
    Bytes capture;
    bool chunked;
    ContentCoding coding;
    BodyDamage damage;
  };
  // Ten bytes are just the fixed gzip header, so no data follows. The x is 0x78, the usual first
  // byte of a zlib wrapper; alone it is too short to decode either as zlib or as raw deflate.
  const Case kCases[] = {
      {"not_a_chunk_size", Text("<html>hello</html>"), true, ContentCoding::None,
       BodyDamage::BadChunkSize},
      {"empty_chunked_body", {}, true, ContentCoding::None, BodyDamage::CutInChunkSize},
      {"unknown_gzip_method", bad_method, false, ContentCoding::Gzip, BodyDamage::CorruptStream},
      {"gzip_header_only", Prefix(Gzip(kFirst), 10), false, ContentCoding::Gzip,
       BodyDamage::CutInStream},
      {"one_byte_of_deflate", Text("x"), false, ContentCoding::Deflate, BodyDamage::CutInStream},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto out = DecodeOne(c.capture, c.chunked, c.coding);
    EXPECT_EQ(out.Body.Outcome, BodyOutcome::Failed);
    EXPECT_EQ(out.Body.Damage, c.damage) << DescribeDamage(out.Body.Damage);
    // Damage in the data is told apart from a system error, which would set Error.
    EXPECT_EQ(out.Body.Error, 0);
    EXPECT_EQ(out.Body.DecodedSize, 0u);
    EXPECT_TRUE(out.File == c.capture);
    EXPECT_FALSE(out.TemporaryLeft);
  }
}

TEST(DecodeHttpBodies, ReportsEachFileAndLeavesPlainBodiesAlone) {
  TempDir dir;
  const Bytes plain_body = Media(1000, 4);
  WriteAll(dir.Path() / "plain.flv", plain_body);
  WriteAll(dir.Path() / "gzip.flv", Gzip(kFirst));
  // The missing file comes first to show that a failure does not stop the later ones. Results keep
  // the order of the input.
  const HttpBodyFile files[] = {
      {dir.Text("missing.flv"), true, ContentCoding::None},
      {dir.Text("plain.flv"), false, ContentCoding::None},
      {dir.Text("gzip.flv"), false, ContentCoding::Gzip},
  };
  const auto results = DecodeHttpBodies(files);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Outcome, BodyOutcome::Failed);
  EXPECT_EQ(results[0].Error, ENOENT);
  EXPECT_EQ(results[1].Outcome, BodyOutcome::Decoded);
  EXPECT_EQ(results[1].DecodedSize, plain_body.size());
  EXPECT_EQ(ReadAll(dir.Path() / "plain.flv"), plain_body);
  EXPECT_EQ(results[2].Path, dir.Text("gzip.flv"));
  EXPECT_EQ(results[2].Outcome, BodyOutcome::Decoded);
  EXPECT_EQ(ReadAll(dir.Path() / "gzip.flv"), kFirst);
  EXPECT_FALSE(fs::exists(dir.Path() / "missing.flv"));
}

// A file-size limit cuts the decoded output short: the capture is put back whole.
TEST(DecodeHttpBodies, AnOutputThatCannotBeWrittenKeepsTheCapture) {
  TempDir dir;
  const Bytes capture = Gzip(kMedia);
  // The capture has to fit under the limit set below while its 200,000 decoded bytes do not, so
  // that only the output fails.
  ASSERT_LT(capture.size(), 100000u);
  WriteAll(dir.Path() / "big.flv", capture);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit limited = old;
  // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
  // one again without privileges.
  limited.rlim_cur = 100000;
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the driver can report, so it must be set before the limit.
  std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const HttpBodyFile files[] = {{dir.Text("big.flv"), false, ContentCoding::Gzip}};
  const auto results = DecodeHttpBodies(files);
  // The limit holds for the whole process, so it is lifted before an assertion can leave the test.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Outcome, BodyOutcome::Failed);
  EXPECT_NE(results[0].Error, 0);
  EXPECT_EQ(ReadAll(dir.Path() / "big.flv"), capture);
  EXPECT_FALSE(fs::exists(dir.Path() / "big.flv~0"));
}

}  // namespace
}  // namespace orvanta::convert
