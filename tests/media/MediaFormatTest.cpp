// The media table: each format's probe at the boundary where it decides, the lookups by
// extension and media type, the playlist test and the joined track's format.
#include "media/MediaFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/Probes.h"
#include "tests/capture/MediaSignatures.h"

namespace orvanta::media {
namespace {

namespace sig = test::media;
using Bytes = std::vector<std::uint8_t>;
using test::TextBytes;

constexpr std::size_t kRoom = 8000;

std::string NameOf(Format format) {
  return FormatRecord(format).Name;
}

std::string NameOf(const MediaFormat* format) {
  return format == nullptr ? "none" : format->Name;
}

std::string NameOf(std::optional<Format> format) {
  return format ? NameOf(*format) : "none";
}

Answer Probed(Probe probe, const Bytes& bytes, std::size_t room, std::string_view type = {}) {
  // An exactly sized copy: the sanitizer build reports a read past the bytes handed over.
  const Bytes copy(bytes);
  return probe(Body{AsBytes(type), copy, room});
}

Bytes Cut(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// A well-formed first part of a file of each format.
struct Sample {
  Format format;
  Bytes bytes;
};

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = {
      {Format::Flv, sig::FlvHeader()},
      {Format::Swf, sig::SwfHeader("CWS", 10)},
      {Format::Asf, sig::AsfHeaderObject()},
      {Format::Mp4, sig::Ftyp("isom")},
      {Format::QuickTime, sig::Ftyp("qt  ")},
      {Format::Mp4Audio, sig::Ftyp("M4A ")},
      {Format::ThreeGp, sig::Ftyp("3gp6")},
      {Format::Mp4Segment, sig::Moof()},
      {Format::WebM, sig::Ebml("webm")},
      {Format::Matroska, sig::Ebml("matroska")},
      {Format::MpegTs, sig::TsPackets(3)},
      {Format::Mp3, sig::Mp3Frames(2)},
      {Format::Aac, sig::AdtsFrames(2)},
      {Format::Ogg, sig::OggFirstPage("\x01vorbis\x01\x02\x03")},
      {Format::Opus, sig::OggFirstPage("OpusHead")},
      {Format::Flac, sig::Flac()},
      {Format::Hls, TextBytes("#EXTM3U\n#EXT-X-VERSION:3\n")},
      {Format::Dash, TextBytes("<?xml version=\"1.0\"?>\n<MPD type=\"static\">")},
  };
  return samples;
}

TEST(MediaFormats, EachProbeNamesItsFormatAndDecidesAtTheLastByteItNeeds) {
  for (const MediaFormat& format : AllFormats()) {
    SCOPED_TRACE(format.Name);
    const auto sample = std::find_if(Samples().begin(), Samples().end(),
                                     [&](const Sample& s) { return s.format == format.Id; });
    ASSERT_NE(sample, Samples().end()) << "no sample of the format";
    const Bytes& bytes = sample->bytes;
    const Answer whole = Probed(format.Recognise, bytes, kRoom);
    ASSERT_EQ(whole.recognition, Recognition::Mine);
    EXPECT_EQ(NameOf(whole.format), format.Name);

    // The shortest prefix that decides. Every shorter one waits while the room holds the
    // bytes it lacks, exactly up to the last byte needed; with no room left, none waits.
    std::size_t decides = 0;
    while (Probed(format.Recognise, Cut(bytes, decides), kRoom).recognition != Recognition::Mine)
      ++decides;
    for (std::size_t n = 0; n < decides; ++n) {
      EXPECT_EQ(Probed(format.Recognise, Cut(bytes, n), decides).recognition, Recognition::NeedMore)
          << n;
    }
    for (std::size_t n = 0; n <= decides; ++n) {
      EXPECT_NE(Probed(format.Recognise, Cut(bytes, n), n).recognition, Recognition::NeedMore) << n;
    }
    EXPECT_EQ(NameOf(Probed(format.Recognise, Cut(bytes, decides), decides).format), format.Name);

    // Its first byte changed, no format's probe claims it.
    Bytes other = bytes;
    other[0] = static_cast<std::uint8_t>(~other[0]);
    EXPECT_EQ(Probed(format.Recognise, other, kRoom).recognition, Recognition::NotMine);
  }
}

TEST(MediaFormats, TheMediaTypesOfARecordAreWhatItsProbesReadInTheHeader) {
  struct Case {
    const char* name;
    Probe probe;
    Bytes bytes;
    Format claimed;  // by each of the format's media types, in any letter case
  };
  const Case kCases[] = {
      {"hls_whatever_the_body", ProbePlaylist, TextBytes("<html>"), Format::Hls},
      {"dash_whatever_the_body", ProbePlaylist, {}, Format::Dash},
      // SWF beyond version 12 only under the Flash type; "CWS" up to 12 is the probe of old.
      {"swf_any_version", ProbeSwfVariants, sig::SwfHeader("ZWS", 40), Format::Swf},
      {"compressed_swf_any_version", ProbeSwfVariants, sig::SwfHeader("CWS", 13), Format::Swf},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const std::string_view type : FormatRecord(c.claimed).MimeTypes) {
      SCOPED_TRACE(std::string(type));
      std::string upper(type);
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](char ch) { return ch >= 'a' && ch <= 'z' ? ch - ('a' - 'A') : ch; });
      for (const std::string& t : {std::string(type), upper}) {
        const Answer a = Probed(c.probe, c.bytes, kRoom, t);
        EXPECT_EQ(a.recognition, Recognition::Mine);
        EXPECT_EQ(NameOf(a.format), NameOf(c.claimed));
      }
    }
    // Without the type, or under one of another format, the bytes alone decide.
    for (const std::string_view t : {std::string_view(), std::string_view("application/xml")}) {
      EXPECT_NE(Probed(c.probe, c.bytes, c.bytes.size(), t).recognition, Recognition::Mine) << t;
    }
  }
}

TEST(MediaFormats, APathIsOfTheFormatItsLastExtensionNames) {
  struct Case {
    const char* name;
    std::u16string_view path;
    std::optional<Format> format;
  };
  const Case kCases[] = {
      {"capture_file", u"/s/V0.mp4", Format::Mp4},
      {"playlist", u"V12.m3u8", Format::Hls},
      {"manifest", u"/a/b/V3.mpd", Format::Dash},
      {"segment_is_not_a_stream", u"/s/V0.m4s", Format::Mp4Segment},
      {"second_extension_of_a_format", u"/s/clip.asf", Format::Asf},
      {"last_extension_counts", u"/s/V0.mp4.ts", Format::MpegTs},
      {"dotted_folder_and_no_extension", u"/s.mp4/V0", std::nullopt},
      {"bare_dot", u"/s/V0.", std::nullopt},
      {"no_dot", u"V0", std::nullopt},
      {"letter_case_as_written", u"/s/V0.MP4", std::nullopt},
      {"longer_extension", u"/s/V0.mp4x", std::nullopt},
      {"extension_alone", u".flac", Format::Flac},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameOf(FormatOfPath(c.path)), NameOf(c.format));
  }
  // Every extension of the table finds its own format, and only one format claims it.
  std::set<std::u16string_view> seen;
  for (const MediaFormat& format : AllFormats()) {
    SCOPED_TRACE(format.Name);
    ASSERT_FALSE(format.Extensions.empty());
    for (const std::u16string_view extension : format.Extensions) {
      EXPECT_TRUE(seen.insert(extension).second);
      EXPECT_EQ(FormatOfPath(u"/s/V0" + std::u16string(extension)), &format);
    }
  }
}

TEST(MediaFormats, AMediaTypeNamesTheFirstFormatThatListsIt) {
  struct Case {
    const char* name;
    std::string_view type;
    std::optional<Format> format;
    std::optional<Format> also = std::nullopt;  // a later format that lists it too
  };
  const Case kCases[] = {
      {"flv", "video/x-flv", Format::Flv},
      {"second_type_of_a_format", "VIDEO/X-MS-WMV", Format::Asf},
      {"mixed_case", "Application/X-MpegURL", Format::Hls},
      {"dash", "application/dash+xml", Format::Dash},
      {"one_type_for_two_formats_names_the_first", "audio/ogg", Format::Ogg, Format::Opus},
      {"parameters_are_cut_before", "audio/mpeg; rate=44100", std::nullopt},
      {"longer", "video/x-flvx", std::nullopt},
      {"shorter", "video/x-fl", std::nullopt},
      {"top_level_type_alone", "video/", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameOf(FormatOfMimeType(AsBytes(c.type))), NameOf(c.format));
    for (const MediaFormat& format : AllFormats()) {
      EXPECT_EQ(NamesFormat(AsBytes(c.type), format.Id),
                c.format == format.Id || c.also == format.Id)
          << format.Name;
    }
  }
  // The header's type is folded to lower case and compared: a table type in capitals would
  // never be met.
  for (const MediaFormat& format : AllFormats()) {
    for (const std::string_view type : format.MimeTypes) {
      EXPECT_TRUE(std::none_of(type.begin(), type.end(), [](char ch) {
        return ch >= 'A' && ch <= 'Z';
      })) << type;
    }
  }
}

TEST(MediaFormats, PlaylistsAndManifestsAreTheFilesThatListSegments) {
  struct Case {
    const char* name;
    std::u16string_view path;
    bool playlist;
  };
  const Case kCases[] = {
      {"hls", u"/s/V0.m3u8", true},
      {"dash", u"/s/V1.mpd", true},
      {"segment", u"/s/V2.m4s", false},
      {"transport_stream", u"/s/V3.ts", false},
      {"cut_name", u"/s/V0.m3u", false},
      {"capitals", u"/s/V0.MPD", false},
      {"folder_named_so", u"/s.mpd/V0", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlaylistPath(c.path), c.playlist);
  }
}

TEST(MediaFormats, AJoinedTrackIsWebmMp4OrTransportStreamByItsFirstBytes) {
  const Bytes ebml = sig::Ebml("matroska");
  struct Case {
    const char* name;
    Bytes head;
    bool fragmented;
    Format format;
  };
  const Case kCases[] = {
      {"ebml", Cut(ebml, 12), false, Format::WebM},
      {"ebml_of_a_fragmented_track", Cut(ebml, 12), true, Format::WebM},
      {"ebml_magic_alone", Cut(ebml, 4), false, Format::WebM},
      {"ebml_magic_cut", Cut(ebml, 3), false, Format::MpegTs},
      {"fragmented", sig::TsPackets(1), true, Format::Mp4},
      {"fragmented_nothing_read", {}, true, Format::Mp4},
      {"ftyp", Cut(sig::Ftyp("isom"), 12), false, Format::Mp4},
      {"styp", Cut(sig::Styp(), 8), false, Format::Mp4},
      {"moof", Cut(sig::Moof(), 12), false, Format::Mp4},
      {"moov", sig::Join({sig::BE32(8), TextBytes("moov")}), false, Format::Mp4},
      {"sidx", sig::Join({sig::BE32(44), TextBytes("sidx"), {0, 0, 0, 0}}), false, Format::Mp4},
      {"box_type_cut", Cut(sig::Ftyp("isom"), 7), false, Format::MpegTs},
      {"other_box", sig::Join({sig::BE32(8), TextBytes("free")}), false, Format::MpegTs},
      {"transport_stream", Cut(sig::TsPackets(1), 12), false, Format::MpegTs},
      {"nothing_read", {}, false, Format::MpegTs},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameOf(JoinedTrackFormat(c.head, c.fragmented)), NameOf(c.format));
  }
}

}  // namespace
}  // namespace orvanta::media
