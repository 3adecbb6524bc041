// The media families of the ordered body tests: each signature at its boundaries, the weak
// audio signatures' second evidence and the switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/StreamClassifier.h"
#include "tests/capture/MediaSignatures.h"
#include "tests/capture/Switches.h"
#include "tests/capture/TestBytes.h"

namespace orvanta::capture {
namespace {

using test::Cat;
using test::Repeat;
using test::TextBytes;
using namespace test::media;

constexpr CaptureOptions kAllOn = test::AllKinds();
constexpr std::size_t kRoom = 8000;

// Takes a pointer to member, so a row can name the one switch it turns off while the others stay
// on. That way a refusal can be put down to that switch.
CaptureOptions Off(std::uint32_t CaptureOptions::*word) {
  CaptureOptions o = kAllOn;
  o.*word = 0;
  return o;
}

CaptureOptions Classic() {
  CaptureOptions o = kAllOn;
  OnlyClassicKinds(o);
  return o;
}

// Works on its own copy, so one body can be cut in many rows. `n` must not exceed the size, as
// resize would then append zeros instead of cutting.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t n) {
  bytes.resize(n);
  return bytes;
}

std::vector<std::uint8_t> With(std::vector<std::uint8_t> bytes, std::size_t at,
                               std::uint8_t value) {
  // at() throws on an index outside the body, so a wrong offset in a row fails the test instead of
  // writing past the end.
  bytes.at(at) = value;
  return bytes;
}

// A row can stop after `expected` when the defaults will do. A later field needs the ones before
// it filled in, which is why many rows hold a plain {} for the extension or content type.
struct Row {
  const char* name;
  std::vector<std::uint8_t> body;
  Recognition expected;
  std::u16string_view extension = {};  // Mine only
  std::string content_type = {};       // the response's Content-Type, if any
  CaptureOptions options = kAllOn;
  std::size_t room = kRoom;
};

void Check(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string header = "HTTP/1.1 200 OK\r\nServer: test\r\n";
    if (!row.content_type.empty()) header += "Content-Type: " + row.content_type + "\r\n";
    header += "\r\n";
    const auto h = TextBytes(header);
    // The header block and the body are passed separately: the content type comes from the first,
    // the signatures from the second, and `room` says how far the body could still grow.
    const BodyRecognition r = RecogniseBody(h, row.body, row.room, row.options);
    EXPECT_EQ(r.recognition, row.expected);
    // The extension has a meaning only for a recognised body. If the recognition itself is wrong,
    // the check above has already reported it, and comparing extensions would only add noise.
    if (row.expected == Recognition::Mine && r.recognition == Recognition::Mine) {
      EXPECT_TRUE(r.extension == row.extension)
          << std::string(r.extension.begin(), r.extension.end());
      EXPECT_EQ(r.kind, StreamKind::Plain);
      // A file of a media family starts at the body. The MMS case further down is the opposite,
      // with the response header kept in the file.
      EXPECT_FALSE(r.file_from_status_line);
    }
  }
}

constexpr Recognition kNo = Recognition::NotMine;
// Stands for a body that fits so far but doesn't decide yet. It is a right answer only while the
// missing bytes can still arrive within the room.
constexpr Recognition kMore = Recognition::NeedMore;
constexpr Recognition kYes = Recognition::Mine;

TEST(MediaRecognition, IsoBaseMediaFiles) {
  // The box starts with a 4-byte size, the type "ftyp" at 4 and the brand at 8 to 11, so 12 bytes
  // decide and 11 wait. Impossible sizes are refused as early as they show: a first byte of 0x7F
  // alone already means far more than 4096. With a room of 10 the brand can't be completed, so the
  // answer is a refusal and not a wait.
  Check({
      {"isom_brand", Ftyp("isom"), kYes, u".mp4"},
      {"dash_init_brand", Ftyp("dash"), kYes, u".mp4"},
      {"quicktime", Ftyp("qt  "), kYes, u".mov"},
      {"m4a", Ftyp("M4A "), kYes, u".m4a"},
      {"3gp", Ftyp("3gp5"), kYes, u".3gp"},
      {"brand_complete_at_12", Cut(Ftyp("qt  "), 12), kYes, u".mov"},
      {"brand_one_byte_short", Cut(Ftyp("qt  "), 11), kMore},
      {"type_one_byte_short", Cut(Ftyp("isom"), 7), kMore},
      {"size_only", Cut(Ftyp("isom"), 4), kMore},
      {"first_byte_only", Cut(Ftyp("isom"), 1), kMore},
      {"brand_not_printable", With(Ftyp("isom"), 9, 0x01), kNo},
      {"other_box_first", Cat({BE32(24), TextBytes("free"), Repeat(0, 16)}), kNo},
      {"box_smaller_than_a_brand", Ftyp("isom", 8), kNo},
      {"box_size_not_whole_brands", Ftyp("isom", 26), kNo},
      {"box_larger_than_4096", Ftyp("isom", 8192), kNo},
      {"huge_size_seen_in_its_first_byte", {0x7F}, kNo},
      {"brand_past_the_room", Cut(Ftyp("isom"), 8), kNo, {}, {}, kAllOn, 10},
      {"mp4_off", Ftyp("isom"), kNo, {}, {}, Off(&CaptureOptions::CaptureMP4)},
  });
}

TEST(MediaRecognition, FragmentedMp4Segments) {
  // A "moof" counts only if the type at 12 to 15 is that of its fragment header, so 16 bytes
  // decide. Changing byte 12 breaks that type, and a size of 16 in byte 3 leaves no space for the
  // 8-byte box header with the 16-byte header box inside.
  Check({
      {"styp", Styp(), kYes, u".m4s"},
      {"styp_brand_complete", Cut(Styp(), 12), kYes, u".m4s"},
      {"styp_brand_one_byte_short", Cut(Styp(), 11), kMore},
      {"moof_with_fragment_header", Moof(), kYes, u".m4s"},
      {"moof_header_type_complete", Cut(Moof(), 16), kYes, u".m4s"},
      {"moof_header_type_one_byte_short", Cut(Moof(), 15), kMore},
      {"moof_without_fragment_header", With(Moof(), 12, 't'), kNo},
      {"moof_too_small", With(Moof(), 3, 16), kNo},
      {"segments_follow_the_mp4_switch", Styp(), kNo, {}, {}, Off(&CaptureOptions::CaptureMP4)},
  });
}

TEST(MediaRecognition, EbmlDocTypeDecides) {
  const auto webm = Ebml("webm");
  // Adds up to 28: a 4-byte magic and 1 size byte, 16 bytes of version elements, 2 bytes of ID
  // with 1 of size, and the 4 letters "webm". The cuts below use this sum, so it has to follow a
  // change in what Ebml builds.
  const std::size_t doc_end = 5 + 16 + 3 + 4;  // magic, size, versions, DocType element
  // An EBML header whose one child claims more bytes than the header holds.
  const std::vector<std::uint8_t> overlong = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x88, 'w'};
  // A header without a DocType falls back to Matroska, the default of the format, while a foreign
  // one is refused. A size byte of 0xFF means an unknown size and 0x00 has no length marker, so
  // neither gives an end to look within.
  Check({
      {"webm", webm, kYes, u".webm"},
      {"matroska", Ebml("matroska"), kYes, u".mkv"},
      {"missing_doc_type_is_matroska", Ebml(""), kYes, u".mkv"},
      {"other_doc_type", Ebml("xyz"), kNo},
      {"doc_type_complete", Cut(webm, doc_end), kYes, u".webm"},
      {"doc_type_one_byte_short", Cut(webm, doc_end - 1), kMore},
      {"magic_only", Cut(webm, 4), kMore},
      {"magic_one_byte_short", Cut(webm, 3), kMore},
      {"magic_wrong", With(webm, 3, 0xA4), kNo},
      {"child_longer_than_header", overlong, kNo},
      {"unknown_header_size", {0x1A, 0x45, 0xDF, 0xA3, 0xFF, 0x42}, kNo},
      {"header_size_beyond_4096", {0x1A, 0x45, 0xDF, 0xA3, 0x40, 0x00 | 0x20, 0x01}, kNo},
      {"zero_byte_is_no_size", {0x1A, 0x45, 0xDF, 0xA3, 0x00}, kNo},
      {"doc_type_past_the_room", Cut(webm, 22), kNo, {}, {}, kAllOn, 22},
      {"webm_off", webm, kNo, {}, {}, Off(&CaptureOptions::CaptureWebM)},
  });
}

TEST(MediaRecognition, TransportStreamSyncBytes) {
  const auto ts = TsPackets(3);
  // Packets are 188 bytes long, so the sync bytes sit at 0, 188 and 376, and 377 bytes are needed.
  // A room of 376 ends just before the third one, which makes waiting pointless. A wrong second
  // sync byte is refused at 200 bytes already, without waiting for the third.
  Check({
      {"three_packets", ts, kYes, u".ts"},
      {"third_sync_byte_is_the_last_needed", Cut(ts, 377), kYes, u".ts"},
      {"one_byte_short", Cut(ts, 376), kMore},
      {"first_byte_only", Cut(ts, 1), kMore},
      {"bad_first_sync", With(ts, 0, 0x48), kNo},
      {"bad_second_sync", With(ts, 188, 0x00), kNo},
      {"bad_third_sync", With(ts, 376, 0x00), kNo},
      {"bad_second_sync_before_the_third_arrives", With(Cut(ts, 200), 188, 0x00), kNo},
      {"third_sync_past_the_room", Cut(ts, 200), kNo, {}, {}, kAllOn, 376},
      {"ts_off", ts, kNo, {}, {}, Off(&CaptureOptions::CaptureTS)},
  });
}

TEST(MediaRecognition, Mp3ById3TagOrByTwoFrameHeaders) {
  const auto two = Mp3Frames(2);
  // The second frame header starts right after the first frame and takes 4 bytes. Up to this
  // length a frame header without an audio content type is only a hint.
  const std::size_t second_end = kMp3FrameLength + 4;
  // A single frame header is weak evidence, as its bits can occur by chance. It needs either an
  // audio content type or a second header at the computed distance with the same sample rate. An
  // ID3 tag is stronger, but the bytes behind it choose between .mp3 and .aac: Id3(20) ends at 30,
  // so a cut at 32 still waits. If the tag ends beyond the room, .mp3 is the answer.
  Check({
      {"id3_then_frames", Cat({Id3(20), two}), kYes, u".mp3"},
      {"id3_then_adts_is_aac", Cat({Id3(20), AdtsFrames(1)}), kYes, u".aac"},
      {"id3_then_adts_cut_before_the_frame", Cut(Cat({Id3(20), AdtsFrames(1)}), 32), kMore},
      {"id3_tag_end_past_the_room", Id3(4000), kYes, u".mp3", {}, kAllOn, 1000},
      {"id3_header_one_byte_short", Cut(Id3(0), 9), kMore},
      {"id3_size_not_seven_bit", With(Id3(20), 8, 0x80), kNo},
      {"id3_bad_version", With(Id3(20), 3, 9), kNo},
      {"two_frame_headers", two, kYes, u".mp3"},
      {"second_header_complete", Cut(two, second_end), kYes, u".mp3"},
      {"second_header_one_byte_short", Cut(two, second_end - 1), kMore},
      {"one_header_without_content_type", Mp3Frames(1), kMore},
      {"one_header_second_past_the_room", Mp3Frames(1), kNo, {}, {}, kAllOn, 420},
      {"one_header_with_audio_content_type", Cut(two, 4), kYes, u".mp3", "audio/mpeg"},
      {"content_type_name_in_any_case", Cut(two, 4), kYes, u".mp3", "Audio/MPEG; x=1"},
      {"other_content_type_needs_the_second", Cut(two, 4), kMore, {}, "video/mp2t"},
      {"second_header_garbage", With(two, kMp3FrameLength, 0x00), kNo},
      {"second_header_of_another_rate", With(two, kMp3FrameLength + 2, 0x94), kNo},
      {"header_one_byte_short", Cut(two, 3), kMore},
      {"free_format_bitrate", With(two, 2, 0x00), kNo},
      {"reserved_version", With(two, 1, 0xEB), kNo},
      {"reserved_sample_rate", With(two, 2, 0x9C), kNo},
      {"audio_off", two, kNo, {}, "audio/mpeg", Off(&CaptureOptions::CaptureAudio)},
  });
}

TEST(MediaRecognition, AdtsNeedsAContentTypeOrASecondHeader) {
  // The 7-byte ADTS header carries the frame length, which says where the second header must
  // start. The row that overwrites bytes 4 and 5 clears length bits in them, giving a frame
  // shorter than its own header. Accepting it would put the second header inside the first.
  const auto two = AdtsFrames(2);
  Check({
      {"two_headers", two, kYes, u".aac"},
      {"second_header_complete", Cut(two, kAdtsFrameLength + 7), kYes, u".aac"},
      {"second_header_one_byte_short", Cut(two, kAdtsFrameLength + 6), kMore},
      {"one_header_with_audio_content_type", Cut(two, 7), kYes, u".aac", "audio/aac"},
      {"one_header_without", Cut(two, 7), kMore},
      {"sampling_index_13", AdtsFrames(2, 13), kNo},
      {"frame_shorter_than_its_header", With(With(two, 4, 0), 5, 0x1F), kNo},
      {"audio_off", two, kNo, {}, {}, Off(&CaptureOptions::CaptureAudio)},
  });
}

TEST(MediaRecognition, OggAndFlac) {
  // A hex escape runs on for as long as hex digits follow. It ends properly here because the next
  // character is a backslash, a quote or the "v" of vorbis; a text starting with a letter from a
  // to f would be swallowed.
  const auto opus = OggFirstPage("OpusHead\x01\x02");
  const auto vorbis = OggFirstPage("\x01vorbis\x01\x02\x03");
  // The first Ogg page has 27 header bytes and one segment length, so the codec name starts at 28
  // and "OpusHead" is complete at 36. If the room ends before that, the page is still valid Ogg
  // and gets .ogg. For FLAC, 4 bytes of magic and 4 of block header decide: the first block must
  // be of type 0 and 34 bytes long, so 0x81 and a length of 0x23 are both refused.
  Check({
      {"opus", opus, kYes, u".opus"},
      {"vorbis", vorbis, kYes, u".ogg"},
      {"opus_head_complete", Cut(opus, 36), kYes, u".opus"},
      {"opus_head_one_byte_short", Cut(opus, 35), kMore},
      {"codec_past_the_room", Cut(opus, 30), kYes, u".ogg", {}, kAllOn, 30},
      {"capture_pattern_one_byte_short", Cut(opus, 3), kMore},
      {"not_the_first_page", With(opus, 5, 0x00), kNo},
      {"ogg_version_1", With(opus, 4, 0x01), kNo},
      {"flac", Flac(), kYes, u".flac"},
      {"flac_stream_info_complete", Cut(Flac(), 8), kYes, u".flac"},
      {"flac_stream_info_one_byte_short", Cut(Flac(), 7), kMore},
      {"flac_first_block_not_stream_info", With(Flac(), 4, 0x81), kNo},
      {"flac_stream_info_wrong_length", With(Flac(), 7, 0x23), kNo},
      {"ogg_audio_off", opus, kNo, {}, {}, Off(&CaptureOptions::CaptureAudio)},
      {"flac_audio_off", Flac(), kNo, {}, {}, Off(&CaptureOptions::CaptureAudio)},
  });
}

TEST(MediaRecognition, SwfBeyondTheCompressedMoviesOfOld) {
  constexpr const char* kFlash = "application/x-shockwave-flash";
  CaptureOptions no_variants = kAllOn;
  // Turns off just the additions to the older SWF test, while CaptureSWF stays on. The two rows
  // using it are refused even under the Flash content type, which would otherwise let them in.
  no_variants.CaptureSWFVariants = 0;
  // The version is the byte after the three letters. Without a content type it is bounded, with 10
  // accepted and 13 refused. Under the Flash type the letters alone are enough, so version 40
  // passes too. The type doesn't replace the letters, though: an HTML page sent under it is
  // refused.
  Check({
      {"uncompressed", TextBytes("FWS\x0a...."), kYes, u".swf"},
      {"lzma", TextBytes("ZWS\x0c...."), kYes, u".swf"},
      {"compressed_v10_as_of_old", TextBytes("CWS\x0a...."), kYes, u".swf"},
      {"uncompressed_v13_without_type", TextBytes("FWS\x0d...."), kNo},
      {"compressed_v13_without_type", TextBytes("CWS\x0d...."), kNo},
      {"compressed_v40_under_flash_type", TextBytes("CWS\x28...."), kYes, u".swf", kFlash},
      {"lzma_v40_under_flash_type", TextBytes("ZWS\x28...."), kYes, u".swf", kFlash},
      {"flash_type_any_case", TextBytes("FWS\x28"), kYes, u".swf", "Application/X-Shockwave-Flash"},
      {"signature_only_under_flash_type", TextBytes("FWS"), kYes, u".swf", kFlash},
      {"signature_one_byte_short", TextBytes("FW"), kMore, {}, kFlash},
      {"other_bytes_under_flash_type", TextBytes("<html>"), kNo, {}, kFlash},
      {"variants_off_keeps_the_old_test", TextBytes("FWS\x0a"), kNo, {}, kFlash, no_variants},
      {"variants_off_compressed_v13", TextBytes("CWS\x0d"), kNo, {}, kFlash, no_variants},
      {"swf_off", TextBytes("FWS\x0a"), kNo, {}, kFlash, Off(&CaptureOptions::CaptureSWF)},
  });
}

TEST(MediaRecognition, PlaylistsAndManifestsByTheirTypeOrFirstBytes) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  const std::vector<std::uint8_t> bom = {0xEF, 0xBB, 0xBF};
  Check({
      {"extm3u", TextBytes("#EXTM3U\n#EXTINF:1,\na.ts\n"), kYes, u".m3u8"},
      {"bom_and_blank_lines_first", Cat({bom, TextBytes("\r\n \t#EXTM3U\n")}), kYes, u".m3u8"},
      {"extm3u_one_byte_short", TextBytes("#EXTM3"), kMore},
      {"other_tag_first", TextBytes("#EXTINF:1,\na.ts\n"), kNo},
      {"bom_cut", {0xEF, 0xBB}, kMore},
      {"mpd_root", TextBytes("<MPD type=\"static\">"), kYes, u".mpd"},
      {"mpd_after_declaration_and_comment",
       TextBytes(declaration + "<!-- made by a packager -->\n<MPD\n xmlns=\"urn\">"), kYes,
       u".mpd"},
      {"prefixed_mpd_root", TextBytes(declaration + "<dash:MPD xmlns:dash=\"urn\">"), kYes,
       u".mpd"},
      {"declaration_cut", TextBytes("<?xml version=\"1.0\""), kMore},
      {"root_name_cut", TextBytes(declaration + "<MP"), kMore},
      {"longer_root_name", TextBytes("<MPDX>"), kNo},
      // "<", a prefix and ":MPD" of 64 bytes at most: the bound that a cut name is refused by.
      {"prefixed_root_name_at_the_bound", TextBytes("<" + std::string(59, 'p') + ":MPD>"), kYes,
       u".mpd"},
      {"prefixed_root_name_past_the_bound", TextBytes("<" + std::string(60, 'p') + ":MPD>"), kNo},
      {"prefixed_root_name_cut_past_the_bound", TextBytes("<" + std::string(61, 'p') + ":MP"), kNo},
      {"html_root", TextBytes(declaration + "<html>"), kNo},
      {"other_xml_root", TextBytes("<feed xmlns=\"a\">"), kNo},
      {"declaration_past_the_room", TextBytes("<?xml version"), kNo, {}, {}, kAllOn, 13},
      {"hls_content_type", TextBytes("anything"), kYes, u".m3u8", "application/x-mpegURL"},
      {"hls_audio_content_type", TextBytes("anything"), kYes, u".m3u8", "audio/mpegurl; a=b"},
      {"apple_content_type", TextBytes(""), kYes, u".m3u8", "application/vnd.apple.mpegurl"},
      {"dash_content_type", TextBytes("anything"), kYes, u".mpd", "application/dash+xml"},
      {"xml_content_type_alone", TextBytes("<feed>"), kNo, {}, "application/xml"},
      {"segments_off", TextBytes("#EXTM3U\n"), kNo, {}, {}, Off(&CaptureOptions::CaptureSegments)},
      {"segments_off_content_type",
       TextBytes("x"),
       kNo,
       {},
       "application/dash+xml",
       Off(&CaptureOptions::CaptureSegments)},
      {"only_classic", TextBytes("#EXTM3U\n"), kNo, {}, {}, Classic()},
  });
}

TEST(MediaRecognition, OnlyClassicKindsRecogniseNoneOfTheFamilies) {
  const std::vector<std::uint8_t> bodies[] = {Ftyp("isom"),
                                              Styp(),
                                              Moof(),
                                              Ebml("webm"),
                                              TsPackets(3),
                                              Cat({Id3(4), Mp3Frames(1)}),
                                              Mp3Frames(2),
                                              AdtsFrames(2),
                                              Flac(),
                                              OggFirstPage("OpusHead"),
                                              TextBytes("FWS\x0a")};
  std::vector<Row> rows;
  // Each body comes with an audio content type, the hint that makes single frame headers count
  // elsewhere. It must not bring a family back once only the classic kinds are on.
  for (const auto& body : bodies)
    rows.push_back({"family", body, kNo, {}, "audio/mpeg", Classic()});
  Check(rows);
  // The classic kinds are still there.
  Check({{"flv", test::kFlvBody, kYes, u".flv", {}, Classic()},
         {"swf_compressed", TextBytes("CWS\x0a"), kYes, u".swf", {}, Classic()}});
}

TEST(MediaRecognition, TheClassicTestsComeFirst) {
  // An MMS content type claims the response before any media family.
  const auto mms =
      TextBytes("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n\r\n");
  // The body is a valid MP4 start on purpose. Both tests could claim this response, so the result
  // shows which one is asked first.
  const BodyRecognition r = RecogniseBody(mms, Ftyp("isom"), kRoom, kAllOn);
  EXPECT_EQ(r.recognition, Recognition::Mine);
  EXPECT_EQ(r.kind, StreamKind::MmsHttp);
  EXPECT_TRUE(r.file_from_status_line);
  // No bytes yet: every test waits, so the answer is NeedMore, not NotMine.
  EXPECT_EQ(RecogniseBody(test::HttpHeader(), {}, kRoom, kAllOn).recognition, kMore);
  EXPECT_EQ(RecogniseBody(test::HttpHeader(), TextBytes("<html>"), kRoom, kAllOn).recognition, kNo);
}

TEST(MediaRecognition, EveryPrefixOfARecognisedBodyWaitsAndIsReadWithinItsBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> body;
    std::u16string_view extension;
  };
  // The bodies are kept to about the least that decides them, so that most of the prefixes tried
  // are undecided ones. Those are where a test could refuse too early or read too far.
  const Case kCases[] = {
      {"mp4", Ftyp("isom"), u".mp4"},
      {"styp", Styp(), u".m4s"},
      {"moof", Moof(), u".m4s"},
      {"webm", Ebml("webm"), u".webm"},
      {"ts", TsPackets(3), u".ts"},
      {"id3_mp3", Cat({Id3(12), Mp3Frames(1)}), u".mp3"},
      {"id3_aac", Cat({Id3(12), AdtsFrames(1)}), u".aac"},
      {"mp3", Mp3Frames(2), u".mp3"},
      {"adts", AdtsFrames(2), u".aac"},
      {"opus", OggFirstPage("OpusHead"), u".opus"},
      {"flac", Flac(), u".flac"},
      {"flash", TextBytes("FWS\x0a"), u".swf"},
      {"hls", TextBytes("#EXTM3U\n"), u".m3u8"},
      {"mpd", TextBytes("<?xml version=\"1.0\"?>\n<!-- c -->\n<MPD>"), u".mpd"},
  };
  const auto header = test::HttpHeader();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts at 0, the state after a header block that arrived alone, and includes the full body.
    for (std::size_t n = 0; n <= c.body.size(); ++n) {
      // An exactly sized block: the sanitizer build reports any read past the prefix.
      const std::vector<std::uint8_t> prefix(c.body.begin(),
                                             c.body.begin() + static_cast<std::ptrdiff_t>(n));
      const BodyRecognition r = RecogniseBody(header, prefix, kRoom, kAllOn);
      // A refusal on a prefix would be final in a real capture, so the file would be lost just
      // because its first packet was short.
      ASSERT_NE(r.recognition, kNo) << n;
      if (r.recognition == kYes) {
        // An early yes is allowed, but only with the final extension. An Opus body, for example,
        // must not be named .ogg while its codec name is still arriving, as the extension chooses
        // the file.
        EXPECT_TRUE(r.extension == c.extension) << n;
      }
    }
    // Needed besides the loop, which would also pass if the whole body still answered that it
    // needs more.
    EXPECT_EQ(RecogniseBody(header, c.body, kRoom, kAllOn).recognition, kYes);
  }
}

// ---- Through ClassifyStream ----

TEST(MediaRecognition, ClassifyStreamStartsTheFileAtTheBody) {
  const auto header = test::HttpHeader("Content-Type: video/mp4\r\n");
  // The array has a fixed size and is filled with zeros, so the header and body must fit in
  // kFirstDataSize together. The number of real bytes is passed separately, which keeps the zeros
  // behind them from being taken for body data.
  std::array<std::uint8_t, kFirstDataSize> first{};
  const auto bytes = Cat({header, Ftyp("isom")});
  std::copy(bytes.begin(), bytes.end(), first.begin());
  const auto c = ClassifyStream(first, static_cast<std::uint32_t>(bytes.size()), kAllOn);
  EXPECT_EQ(c.verdict, Verdict::Capture);
  // The header length is where the body starts, and the file is to begin there. The MP4 box would
  // otherwise be preceded by the response header and be unreadable to players.
  EXPECT_EQ(c.HeaderLength, header.size());
  EXPECT_TRUE(c.extension == u".mp4");
  // With the family off the stream stays undecided, as any unknown body does.
  EXPECT_EQ(ClassifyStream(first, static_cast<std::uint32_t>(bytes.size()),
                           Off(&CaptureOptions::CaptureMP4))
                .verdict,
            Verdict::Undecided);
}

}  // namespace
}  // namespace orvanta::capture
