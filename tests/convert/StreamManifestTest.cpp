// The readers of segmented-stream playlists: URL resolution and normal form, the XML reader,
// HLS playlists and DASH manifests, each with the bounds that hostile input meets.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "convert/StreamManifest.h"
#include "convert/UrlReference.h"
#include "convert/XmlReader.h"

namespace orvanta::convert {
namespace {

// The span borrows the characters and copies nothing, so the text must outlive its use; the string
// literals passed here do. The cast to unsigned bytes keeps values above 0x7F, such as those of a
// byte order mark, unchanged.
std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keeps playlist order and repeats, so one comparison checks the number, order and resolution of
// the segments. Byte ranges, durations and init indexes are left out and need checks of their own.
std::vector<std::string> Urls(const MediaTrack& track) {
  std::vector<std::string> urls;
  for (const auto& s : track.Segments) urls.push_back(s.Ref.Url);
  return urls;
}

TEST(UrlReference, ResolvesReferencesAgainstThePlaylistUrl) {
  // An empty expected string means that the reference is refused. It cannot be confused with an
  // empty reference, which resolves to the base itself.
  struct Case {
    const char* name;
    const char* base;
    const char* reference;
    const char* expected;
  };
  // The base carries a parameter and a query so that the rows show what a reference replaces. A
  // relative path drops everything after the last slash, "d;p" included; "?y" keeps the path and
  // replaces the query; "#s" keeps both.
  const char* base = "http://a/b/c/d;p?q";
  const Case kCases[] = {
      {"absolute", base, "https://h:8080/x.ts", "https://h:8080/x.ts"},
      {"absolute_with_dots", base, "http://h/a/../b/./c.ts", "http://h/b/c.ts"},
      {"scheme_relative", base, "//cdn.example/s/1.ts?k=v", "http://cdn.example/s/1.ts?k=v"},
      {"absolute_path", base, "/seg/1.ts", "http://a/seg/1.ts"},
      {"sibling", base, "g", "http://a/b/c/g"},
      {"dot_slash", base, "./g", "http://a/b/c/g"},
      {"folder", base, "g/", "http://a/b/c/g/"},
      {"parent", base, "../g", "http://a/b/g"},
      {"grandparent", base, "../../g", "http://a/g"},
      {"above_root_stops_at_root", base, "../../../../g", "http://a/g"},
      {"query_kept", base, "g?y=1&z", "http://a/b/c/g?y=1&z"},
      {"query_only", base, "?y", "http://a/b/c/d;p?y"},
      {"fragment_only", base, "#s", "http://a/b/c/d;p?q#s"},
      {"empty_is_base", base, "", "http://a/b/c/d;p?q"},
      {"dot", base, ".", "http://a/b/c/"},
      {"dot_dot", base, "..", "http://a/b/"},
      {"white_space_trimmed", base, "  seg.ts \r", "http://a/b/c/seg.ts"},
      {"base_without_path", "http://host", "seg.ts", "http://host/seg.ts"},
      {"base_query_not_inherited", "http://h/p/list.m3u8?token=1", "s.ts", "http://h/p/s.ts"},
      {"colon_in_relative_path_segment", base, "./a:b", "http://a/b/c/a:b"},
      {"relative_base_is_refused", "list.m3u8", "seg.ts", ""},
  };
  for (const auto& c : kCases) {
    // All rows share one expectation, so the row name is what identifies a failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveUrl(c.base, c.reference), c.expected);
  }
  // One character above the limit gives the empty string, the same answer as for a relative base.
  EXPECT_EQ(ResolveUrl(base, std::string(kMaxUrlLength + 1, 'a')), "");
  EXPECT_EQ(ResolveUrl(base, std::string(kMaxUrlLength - 20, 'a')).size(),
            std::string("http://a/b/c/").size() + kMaxUrlLength - 20);
}

TEST(UrlReference, NormalFormMakesEquivalentUrlsEqual) {
  // Rows with equal set to false matter as much as the others: they catch a normal form that goes
  // too far and merges two different resources.
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    bool equal;
  };
  // Escapes of unreserved characters are decoded, but "%2F" stays escaped, since decoding it would
  // add a path separator and make "a%2Fb.ts" equal to "a/b.ts". Ports compare as numbers under
  // their scheme: "0080" is 80 and disappears for http, while port 80 on https stays.
  const Case kCases[] = {
      {"scheme_and_host_case", "HTTP://Example.COM/a.ts", "http://example.com/a.ts", true},
      {"path_case_matters", "http://h/A.ts", "http://h/a.ts", false},
      {"http_default_port", "http://h:80/a.ts", "http://h/a.ts", true},
      {"https_default_port", "https://h:443/a.ts", "https://h/a.ts", true},
      {"port_80_on_https_kept", "https://h:80/a.ts", "https://h/a.ts", false},
      {"empty_port", "http://h:/a.ts", "http://h/a.ts", true},
      {"other_port", "http://h:8080/a.ts", "http://h/a.ts", false},
      {"unreserved_escape_decoded", "http://h/%61%2D%7E.ts", "http://h/a-~.ts", true},
      {"reserved_escape_kept", "http://h/a%2Fb.ts", "http://h/a/b.ts", false},
      {"escape_hex_case", "http://h/a%2fb.ts", "http://h/a%2Fb.ts", true},
      {"dot_segments", "http://h/x/../a.ts", "http://h/a.ts", true},
      {"empty_path", "http://h", "http://h/", true},
      {"fragment_dropped", "http://h/a.ts#t=1", "http://h/a.ts", true},
      {"query_differs", "http://h/a.ts?x=1", "http://h/a.ts?x=2", false},
      {"ipv6_literal_port", "http://[::1]:80/a.ts", "http://[::1]/a.ts", true},
      {"ipv6_literal_other_port", "http://[::1]:8080/a.ts", "http://[::1]/a.ts", false},
      {"leading_zero_port", "http://h:0080/a.ts", "http://h/a.ts", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The comparison yields just true or false, so both normal forms are streamed into the message
    // to show where they differ.
    EXPECT_EQ(NormaliseUrl(c.a) == NormaliseUrl(c.b), c.equal)
        << NormaliseUrl(c.a) << " vs " << NormaliseUrl(c.b);
  }
  // The normal form of a normal form is itself (the fuzz target found a host ending in ':' and
  // a lone '%' before an escape of a digit).
  for (const char* url :
       {"http://h::/a", "http://h:/a", "http://[::1]:/a", "http://u:p@H:80/a",
        "http://H/%2f/%2E%2E/b", "mailto:%41", "http://h/%%3335", "http://h/%%%41%41"}) {
    SCOPED_TRACE(url);
    // Take "%%3335": the second '%' starts the escape "%33", which is the digit 3. If the first
    // '%' stayed bare, the result "%335" would hold a new escape and a second pass would change it
    // again. Writing the lone '%' as "%25" gives "%25335", which is stable.
    EXPECT_EQ(NormaliseUrl(NormaliseUrl(url)), NormaliseUrl(url));
  }
  // Four rules act together: scheme and host go to lower case, the default port goes away, and the
  // empty path becomes "/".
  EXPECT_EQ(NormaliseUrl("HTTP://H:80"), "http://h/");
  EXPECT_EQ(NormaliseUrl("http://h/%zz%4"), "http://h/%25zz%254");  // a lone '%' is itself
  EXPECT_EQ(NormaliseUrl(std::string(kMaxUrlLength + 1, 'a')), "");
}

// The reading as a trace: S<name> for a start (with [name=value] per attribute), E<name> for
// an end, T<text> for text, then the result: . done, ! malformed, R refused, B bounded,
// H stopped by the handler.
class Trace final : public XmlHandler {
 public:
  explicit Trace(std::string_view stop_at = {}) : stop_at_(stop_at) {}
  bool OnStart(std::string_view name, std::span<const XmlAttribute> attributes) override {
    Add('S', name);
    for (const XmlAttribute& a : attributes) {
      text_.append("[").append(a.Name).append("=").append(a.Value).append("]");
    }
    return name != stop_at_;
  }
  bool OnEnd(std::string_view name) override {
    Add('E', name);
    return true;
  }
  bool OnText(std::string_view text) override {
    Add('T', text);
    return true;
  }
  // Appended piece by piece (GCC 12 warns wrongly about text put in front of a view).
  void Add(char mark, std::string_view what = {}) {
    if (!text_.empty()) text_ += ' ';
    text_ += mark;
    text_.append(what);
  }
  std::string Result(XmlResult result) {
    static constexpr char kMarks[] = {'.', 'H', '!', 'R', 'B'};
    Add(kMarks[static_cast<int>(result)]);
    return text_;
  }

 private:
  std::string_view stop_at_;
  std::string text_;
};

std::string ReadTrace(std::string_view text, XmlBounds bounds = {8, 64, 4},
                      std::string_view stop_at = {}) {
  Trace trace(stop_at);
  const XmlResult result = ReadXml(text, bounds, trace);
  return trace.Result(result);
}

TEST(XmlReader, ElementsTextReferencesAndRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string laughs =
      "<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;&l;&l;&l;&l;&l;&l;\">"
      "<!ENTITY l3 \"&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;\">]><a>&l3;</a>";
  const Case kCases[] = {
      {"declaration_and_comment", "<?xml version=\"1.0\"?><!-- c --><a></a>", "Sa Ea ."},
      {"doctype_without_entities", "<!DOCTYPE a><a/>", "Sa Ea ."},
      {"doctype_declaring_an_entity_is_refused", "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "R"},
      {"parameter_entity_is_refused", "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY x 'y'>\">]><a/>", "R"},
      {"expansion_bomb_is_refused", laughs, "R"},
      {"external_entity_is_refused", "<!DOCTYPE a [<!ENTITY x SYSTEM \"/etc/passwd\">]><a>&x;</a>",
       "R"},
      {"empty_element", "<a><b x='1'/></a>", "Sa Sb[x=1] Eb Ea ."},
      {"prefix_removed", "<m:MPD xmlns:m=\"u\"><m:Period xlink:href=\"h\"/></m:MPD>",
       "SMPD[m=u] SPeriod[href=h] EPeriod EMPD ."},
      {"references_decoded", "<a v=\"1&amp;2\">&amp;&lt;&gt;&quot;&apos;&#65;&#x42;</a>",
       "Sa[v=1&2] T&<>\"'AB Ea ."},
      {"undefined_entity", "<a>&bogus;</a>", "Sa !"},
      {"cdata_joins_its_run", "<a>x<![CDATA[<y>&amp;]]>z</a>", "Sa Tx<y>&amp;z Ea ."},
      {"blank_text_skipped", "<a>\n  \t<b/>\n</a>", "Sa Sb Eb Ea ."},
      {"mismatched_end", "<a><b></a>", "Sa Sb !"},
      {"unclosed", "<a><b>", "Sa Sb !"},
      {"unquoted_attribute", "<a x=1/>", "!"},
      {"unterminated_comment", "<a><!-- x", "Sa !"},
      {"text_outside_root", "x<a/>", "!"},
      {"end_without_start", "</a>", "!"},
      {"empty_input", "", "!"},
      {"handler_stops", "<a><stop/><c/></a>", "Sa Sstop H"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadTrace(c.text, {8, 64, 4}, "stop"), c.expected);
  }
}

TEST(XmlReader, BoundsHoldAtTheirLimit) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  auto attributes = [](int n) {
    std::string s = "<a";
    for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "='v'";
    return s + "/>";
  };
  struct Case {
    const char* name;
    std::string text;
    char last;  // the result's mark
  };
  const Case kCases[] = {
      {"depth_at_the_bound", nested(8), '.'},
      {"depth_past_the_bound", nested(9), 'B'},
      {"text_at_the_bound", "<a>" + std::string(64, 'x') + "</a>", '.'},
      {"text_past_the_bound", "<a>" + std::string(65, 'x') + "</a>", 'B'},
      {"text_past_the_bound_in_pieces",
       "<a>" + std::string(40, 'x') + "&amp;" + std::string(24, 'x') + "</a>", 'B'},
      {"value_at_the_bound", "<a v='" + std::string(64, 'x') + "'/>", '.'},
      {"value_past_the_bound", "<a v='" + std::string(65, 'x') + "'/>", 'B'},
      {"name_past_the_bound", "<" + std::string(65, 'n') + "/>", 'B'},
      {"attributes_at_the_bound", attributes(4), '.'},
      {"attributes_past_the_bound", attributes(5), 'B'},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadTrace(c.text).back(), c.last);
  }
}

TEST(ManifestRecognition, BySignatureOrContentType) {
  // The bytes are passed on as a C string, so a row cannot hold a zero byte. An empty content type
  // leaves the decision to the signature.
  struct Case {
    const char* name;
    const char* bytes;
    const char* content_type;
    ManifestKind expected;
  };
  // A signature may follow a byte order mark, white space, an XML declaration or a comment, and
  // the MPD name must match in full after its prefix is removed. Where the bytes say nothing, the
  // content type decides: letter case and parameters after ';' are ignored, but "dash+xml2" is not
  // "dash+xml".
  const Case kCases[] = {
      {"hls_media", "#EXTM3U\n#EXTINF:1,\na.ts\n", "", ManifestKind::HlsMedia},
      {"hls_with_bom_and_space", "\xEF\xBB\xBF \r\n#EXTM3U\n", "", ManifestKind::HlsMedia},
      {"hls_master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", "",
       ManifestKind::HlsMaster},
      {"mpd", "<?xml version=\"1.0\"?>\n<!-- x -->\n<MPD type=\"static\">", "", ManifestKind::Dash},
      {"mpd_prefixed", "<dash:MPD>", "", ManifestKind::Dash},
      {"not_mpd_prefix_of_name", "<MPDX>", "", ManifestKind::None},
      {"hls_by_type", "garbage", "Application/VND.Apple.MPEGURL; charset=utf-8",
       ManifestKind::HlsMedia},
      {"audio_mpegurl", "x", "audio/mpegurl", ManifestKind::HlsMedia},
      {"dash_by_type", "x", "application/dash+xml", ManifestKind::Dash},
      {"html", "<html><body>", "text/html", ManifestKind::None},
      {"type_prefix_only", "x", "application/dash+xml2", ManifestKind::None},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecogniseManifest(AsBytes(c.bytes), c.content_type), c.expected);
  }
}

TEST(HlsPlaylist, MediaPlaylistTags) {
  // The capital in "Host" shows that resolving a segment does not normalise it: the expected URLs
  // keep the letter case. The query "s=1" must not reach them either.
  const std::string url = "http://Host/live/index.m3u8?s=1";
  // Line ends are mixed on purpose: CRLF, LF and a lone CR each end a line. Tags wait for the next
  // URI line and describe that segment, whichever of the byte range and the duration comes first.
  const StreamManifest m = ParseHlsPlaylist(
      "#EXTM3U\r\n#EXT-X-VERSION:7\r\n#EXT-X-MEDIA-SEQUENCE:42\r\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"700@0\"\r\n"
      "#EXTINF:2.5,title, with comma\r\nseg0.m4s\r\n"
      "# a comment\r\n\r\n"
      "#EXT-X-BYTERANGE:1000@700\r\n#EXTINF:2,\rall.m4s\r"
      "#EXT-X-BYTERANGE:500\n#EXTINF:2,\nall.m4s\n"
      "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"/other/init2.mp4\"\n#EXTINF:1.25,\n"
      "https://cdn/x.m4s\n#EXT-X-ENDLIST\n",
      url);
  EXPECT_EQ(m.Kind, ManifestKind::HlsMedia);
  EXPECT_EQ(m.MediaSequence, 42u);
  EXPECT_TRUE(m.Ended);
  EXPECT_FALSE(m.Truncated);
  ASSERT_EQ(m.Tracks.size(), 1u);
  const MediaTrack& t = m.Tracks[0];
  EXPECT_TRUE(t.Fragmented);
  // Each map tag adds an init in the order read, and segments refer to it by index, so this count
  // must hold before the indexes below mean anything.
  ASSERT_EQ(t.Inits.size(), 2u);
  EXPECT_EQ(t.Inits[0].Url, "http://Host/live/init.mp4");
  EXPECT_TRUE(t.Inits[0].HasRange);
  // "700@0" is a length followed by an offset, not a first and last byte as in a DASH range.
  EXPECT_EQ(t.Inits[0].RangeLength, 700u);
  EXPECT_EQ(t.Inits[1].Url, "http://Host/other/init2.mp4");
  // The two ranges of all.m4s stay two segments with the same URL; merging equal URLs would lose
  // media.
  EXPECT_EQ(Urls(t),
            (std::vector<std::string>{"http://Host/live/seg0.m4s", "http://Host/live/all.m4s",
                                      "http://Host/live/all.m4s", "https://cdn/x.m4s"}));
  // The duration ends at the first comma; the title behind it may contain commas of its own.
  EXPECT_DOUBLE_EQ(t.Segments[0].Duration, 2.5);
  // The byte range given on the map belongs to the init alone and must not carry over to the
  // segment after it.
  EXPECT_FALSE(t.Segments[0].Ref.HasRange);
  // The range without an offset follows the previous range of the same resource.
  EXPECT_EQ(t.Segments[1].Ref.RangeStart, 700u);
  EXPECT_EQ(t.Segments[1].Ref.RangeLength, 1000u);
  // The range before it covers 1000 bytes from 700, that is 700 to 1699, so this one starts at 700
  // + 1000 = 1700.
  EXPECT_EQ(t.Segments[2].Ref.RangeStart, 1700u);
  EXPECT_EQ(t.Segments[2].Ref.RangeLength, 500u);
  // A map stays in force until the next one: the first segment uses init 0, and the segment after
  // the second map uses init 1.
  EXPECT_EQ(t.Segments[0].Init, 0);
  EXPECT_EQ(t.Segments[3].Init, 1);
  EXPECT_TRUE(t.Segments[3].Discontinuity);
  // The tag marks the segment that follows it and does not reach back to the one before.
  EXPECT_FALSE(t.Segments[2].Discontinuity);
  EXPECT_DOUBLE_EQ(t.Segments[3].Duration, 1.25);
}

TEST(HlsPlaylist, MasterPlaylistAndMalformedLines) {
  // The segments column is compared for media playlists alone; for the other kinds the test
  // requires that there be no tracks.
  struct Case {
    const char* name;
    std::string text;
    ManifestKind kind;
    std::vector<std::string> variants;
    std::vector<std::string> segments;
    bool truncated;
  };
  const std::string url = "http://h/p/master.m3u8";
  // The truncated flag covers more than a cut end: a refused byte range or a skipped line sets it
  // as well, while the segments around it are kept. The limit row has kMaxManifestLine - 3 letters
  // plus ".ts", exactly the limit, and must be read; one character more drops the line. Variant
  // URLs keep document order, whether they come from a URI attribute or from the line after a
  // stream tag.
  const Case kCases[] = {
      {"master",
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio/en.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.4d401e,mp4a.40.2\"\nlow/index.m3u8\n"
       "#EXT-X-I-FRAME-STREAM-INF:URI=\"iframes.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=2000000\nhttp://other/high.m3u8\n",
       ManifestKind::HlsMaster,
       {"http://h/p/audio/en.m3u8", "http://h/p/low/index.m3u8", "http://h/p/iframes.m3u8",
        "http://other/high.m3u8"},
       {},
       false},
      {"not_a_playlist", "EXTM3U\na.ts\n", ManifestKind::None, {}, {}, false},
      {"bad_byterange",
       "#EXTM3U\n#EXT-X-BYTERANGE:x@1\na.ts\n",
       ManifestKind::HlsMedia,
       {},
       {"http://h/p/a.ts"},
       true},
      {"overlong_line_skipped",
       "#EXTM3U\n" + std::string(kMaxManifestLine + 1, 'x') + "\nb.ts\n",
       ManifestKind::HlsMedia,
       {},
       {"http://h/p/b.ts"},
       true},
      {"line_at_the_limit_kept",
       "#EXTM3U\n" + std::string(kMaxManifestLine - 3, 'c') + ".ts\n",
       ManifestKind::HlsMedia,
       {},
       {"http://h/p/" + std::string(kMaxManifestLine - 3, 'c') + ".ts"},
       false},
      {"no_final_newline",
       "#EXTM3U\n#EXTINF:1,\na.ts",
       ManifestKind::HlsMedia,
       {},
       {"http://h/p/a.ts"},
       false},
      {"blank_lines_and_lone_cr",
       "#EXTM3U\r\r\n\n\ra.ts\r\n\n",
       ManifestKind::HlsMedia,
       {},
       {"http://h/p/a.ts"},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const StreamManifest m = ParseHlsPlaylist(c.text, url);
    EXPECT_EQ(m.Kind, c.kind);
    EXPECT_EQ(m.VariantUrls, c.variants);
    EXPECT_EQ(m.Truncated, c.truncated);
    // A media playlist puts all its segments in a single track, whose presence must be certain
    // before it is indexed.
    if (c.kind == ManifestKind::HlsMedia) {
      ASSERT_EQ(m.Tracks.size(), 1u);
      EXPECT_EQ(Urls(m.Tracks[0]), c.segments);
    } else {
      EXPECT_TRUE(m.Tracks.empty());
    }
  }
}

// A million lines: every entry read, in time linear in the input (a quadratic walk would take
// minutes here), and a playlist past the segment bound is cut there, not held.
TEST(HlsPlaylist, MillionLinesLinearAndBounded) {
  std::string text = "#EXTM3U\n";
  // This number must not exceed kMaxManifestSegments, or the checks for a full count and no
  // truncation below would fail.
  const std::size_t n = 500000;  // two lines each
  // An entry takes at most 12 + 6 + 4 = 22 characters, so 24 per entry holds the whole text
  // without growing the buffer.
  text.reserve(n * 24);
  for (std::size_t i = 0; i < n; ++i) {
    text += "#EXTINF:1,\ns";
    text += std::to_string(i);
    text += ".ts\n";
  }
  // The clock starts after the text is built, so the time covers the parse alone; a steady clock
  // is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  const StreamManifest m = ParseHlsPlaylist(text, "http://h/a/list.m3u8");
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(m.Tracks.size(), 1u);
  ASSERT_EQ(m.Tracks[0].Segments.size(), n);
  EXPECT_EQ(m.Tracks[0].Segments.back().Ref.Url, "http://h/a/s499999.ts");
  EXPECT_FALSE(m.Truncated);
  // The limit is loose because it has to separate linear from quadratic growth, not measure speed.
  EXPECT_LT(seconds, 20.0);

  std::string over = "#EXTM3U\n";
  over.reserve((kMaxManifestSegments + 10) * 3);
  // A bare URI line counts as a segment without a duration tag before it, so two characters per
  // entry are enough to pass the bound by ten.
  for (std::size_t i = 0; i < kMaxManifestSegments + 10; ++i) over += "a\n";
  const StreamManifest cut = ParseHlsPlaylist(over, "http://h/");
  ASSERT_EQ(cut.Tracks.size(), 1u);
  EXPECT_EQ(cut.Tracks[0].Segments.size(), kMaxManifestSegments);
  EXPECT_TRUE(cut.Truncated);
}

TEST(DashManifest, TemplatesListsAndBaseUrls) {
  // The outer lists of inits and segments run parallel to ids, one inner list per track. A track
  // without an init still needs its empty inner list, because the loop below indexes both by track
  // number.
  struct Case {
    const char* name;
    std::string body;  // inside <MPD ...> </MPD>
    // Pasted directly behind the namespace attribute, so a value that is not empty must begin with
    // a space.
    std::string mpd_attributes;
    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> inits;
    std::vector<std::vector<std::string>> segments;
    bool truncated;
  };
  // In the first row r="2" repeats a segment twice more, giving three, and the entry with d="5"
  // adds a fourth: numbers 7 to 10, padded to five digits. With r="-1" the entry fills the period,
  // so 3 seconds at one second each give three segments. A fixed duration rounds up: 5.5 s at 2 s
  // each is 2.75, hence three segments, s0 to s2.
  const Case kCases[] = {
      {"timeline_number_padded",
       "<Period><AdaptationSet><Representation id=\"v0\" bandwidth=\"200\">"
       "<SegmentTemplate timescale=\"10\" initialization=\"init-$RepresentationID$.m4s\" "
       "media=\"c-$RepresentationID$-$Number%05d$.m4s\" startNumber=\"7\">"
       "<SegmentTimeline><S t=\"0\" d=\"10\" r=\"2\"/><S d=\"5\"/></SegmentTimeline>"
       "</SegmentTemplate></Representation></AdaptationSet></Period>",
       "",
       {"v0"},
       {{"http://h/d/init-v0.m4s"}},
       {{"http://h/d/c-v0-00007.m4s", "http://h/d/c-v0-00008.m4s", "http://h/d/c-v0-00009.m4s",
         "http://h/d/c-v0-00010.m4s"}},
       false},
      {"time_and_bandwidth_from_adaptation_set_template",
       "<Period><AdaptationSet><SegmentTemplate media=\"$Bandwidth$/t$Time$.m4s\" "
       "initialization=\"$Bandwidth$/i.mp4\"><SegmentTimeline><S t=\"100\" d=\"50\" r=\"1\"/>"
       "<S t=\"300\" d=\"50\"/></SegmentTimeline></SegmentTemplate>"
       "<Representation id=\"a\" bandwidth=\"64000\"/><Representation id=\"b\" "
       "bandwidth=\"128000\"><SegmentTemplate startNumber=\"3\"/></Representation>"
       "</AdaptationSet></Period>",
       "",
       {"a", "b"},
       {{"http://h/d/64000/i.mp4"}, {"http://h/d/128000/i.mp4"}},
       {{"http://h/d/64000/t100.m4s", "http://h/d/64000/t150.m4s", "http://h/d/64000/t300.m4s"},
        {"http://h/d/128000/t100.m4s", "http://h/d/128000/t150.m4s", "http://h/d/128000/t300.m4s"}},
       false},
      {"repeat_to_period_end",
       "<Period duration=\"PT3S\"><AdaptationSet><Representation id=\"r\">"
       "<SegmentTemplate timescale=\"1\" media=\"$Number$.m4s\"><SegmentTimeline>"
       "<S t=\"0\" d=\"1\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"
       "</Representation></AdaptationSet></Period>",
       "",
       {"r"},
       {{}},
       {{"http://h/d/1.m4s", "http://h/d/2.m4s", "http://h/d/3.m4s"}},
       false},
      {"fixed_duration_over_presentation",
       "<Period><AdaptationSet><Representation id=\"r\"><SegmentTemplate timescale=\"1000\" "
       "duration=\"2000\" media=\"s$Number$.m4s\" startNumber=\"0\"/></Representation>"
       "</AdaptationSet></Period>",
       " mediaPresentationDuration=\"PT0H0M5.5S\"",
       {"r"},
       {{}},
       {{"http://h/d/s0.m4s", "http://h/d/s1.m4s", "http://h/d/s2.m4s"}},
       false},
      {"segment_list_with_ranges_and_nested_base_urls",
       "<BaseURL>http://cdn/root/</BaseURL><Period><BaseURL>p1/</BaseURL><AdaptationSet>"
       "<BaseURL>/abs/</BaseURL><Representation id=\"l\"><BaseURL>media.mp4</BaseURL>"
       "<SegmentList><Initialization range=\"0-99\"/><SegmentURL mediaRange=\"100-199\"/>"
       "<SegmentURL media=\"x.m4s?a=1&amp;b=2\"/></SegmentList></Representation>"
       "</AdaptationSet></Period>",
       "",
       {"l"},
       {{"http://cdn/abs/media.mp4"}},
       {{"http://cdn/abs/media.mp4", "http://cdn/abs/x.m4s?a=1&b=2"}},
       false},
      {"lone_base_url",
       "<Period><AdaptationSet><Representation id=\"f\"><BaseURL>../v.mp4</BaseURL>"
       "</Representation></AdaptationSet></Period>",
       "",
       {"f"},
       {{}},
       {{"http://h/v.mp4"}},
       false},
      {"periods_continue_tracks",
       "<Period><AdaptationSet><Representation id=\"v\"><SegmentTemplate initialization=\"i1\" "
       "media=\"a$Number$\"><SegmentTimeline><S d=\"1\"/></SegmentTimeline></SegmentTemplate>"
       "</Representation></AdaptationSet></Period><Period><AdaptationSet><Representation "
       "id=\"v\"><SegmentTemplate initialization=\"i2\" media=\"b$Number$\"><SegmentTimeline>"
       "<S d=\"1\"/></SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"
       "</Period>",
       "",
       {"v"},
       {{"http://h/d/i1", "http://h/d/i2"}},
       {{"http://h/d/a1", "http://h/d/b1"}},
       false},
      {"template_without_count",
       "<Period><AdaptationSet><Representation id=\"x\">"
       "<SegmentTemplate media=\"$Number$\" duration=\"2\"/></Representation></AdaptationSet>"
       "</Period>",
       "",
       {"x"},
       {{}},
       {{}},
       true},
      {"unknown_identifier_kept",
       "<Period><AdaptationSet><Representation id=\"r\"><SegmentTemplate "
       "media=\"$Foo$-$$-$Number%3x$-"
       "$Number%03d$\"><SegmentTimeline><S d=\"1\"/></SegmentTimeline></SegmentTemplate>"
       "</Representation></AdaptationSet></Period>",
       "",
       {"r"},
       {{}},
       {{"http://h/d/$Foo$-$-$Number%3x$-001"}},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"" + c.mpd_attributes +
        ">" + c.body + "</MPD>";
    const StreamManifest m = ParseDashManifest(text, "http://h/d/manifest.mpd");
    EXPECT_EQ(m.Kind, ManifestKind::Dash);
    // A template with a segment duration but no timeline and no presentation length has no segment
    // count. The track is kept empty and the flag tells the caller that something is left out.
    EXPECT_EQ(m.Truncated, c.truncated);
    // Checked before the loop, because a surplus track would index past the end of the expected
    // lists.
    ASSERT_EQ(m.Tracks.size(), c.ids.size());
    for (std::size_t i = 0; i < m.Tracks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(m.Tracks[i].Id, c.ids[i]);
      EXPECT_TRUE(m.Tracks[i].Fragmented);
      std::vector<std::string> inits;
      for (const auto& init : m.Tracks[i].Inits) inits.push_back(init.Url);
      // Representations with the same id in successive periods form one track, so that track
      // collects an init from each period.
      EXPECT_EQ(inits, c.inits[i]);
      EXPECT_EQ(Urls(m.Tracks[i]), c.segments[i]);
    }
  }
}

TEST(DashManifest, EachTrackSaysWhatItCarries) {
  const StreamManifest m = ParseDashManifest(
      "<MPD><Period>"
      "<AdaptationSet contentType=\"Video\"><Representation id=\"v1\"><BaseURL>v1.mp4</BaseURL>"
      "</Representation><Representation id=\"v2\" mimeType=\"video/mp4\"><BaseURL>v2.mp4"
      "</BaseURL></Representation></AdaptationSet>"
      "<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"a\"><BaseURL>a.mp4</BaseURL>"
      "</Representation></AdaptationSet>"
      "<AdaptationSet><Representation id=\"t\" mimeType=\"text/vtt\"><BaseURL>t.vtt</BaseURL>"
      "</Representation><Representation id=\"u\"><BaseURL>u.mp4</BaseURL></Representation>"
      "<Representation id=\"w\" contentType=\"vid-eo\"><BaseURL>w.mp4</BaseURL>"
      "</Representation></AdaptationSet>"
      "</Period></MPD>",
      "http://h/");
  std::vector<std::string> contents;
  for (const MediaTrack& track : m.Tracks) contents.push_back(track.Id + "=" + track.Content);
  // The adaptation set's word unless the representation has its own; none when neither says,
  // or says what is not a plain word.
  EXPECT_EQ(contents,
            (std::vector<std::string>{"v1=video", "v2=video", "a=audio", "t=text", "u=", "w="}));
}

TEST(DashManifest, RangesBoundsAndNonManifests) {
  const StreamManifest list = ParseDashManifest(
      "<MPD><Period><AdaptationSet><Representation id=\"l\"><BaseURL>m.mp4</BaseURL>"
      "<SegmentList><Initialization range=\"0-99\"/><SegmentURL mediaRange=\"100-199\"/>"
      "<SegmentURL mediaRange=\"9-1\"/></SegmentList></Representation></AdaptationSet></Period>"
      "</MPD>",
      "http://h/");
  ASSERT_EQ(list.Tracks.size(), 1u);
  ASSERT_EQ(list.Tracks[0].Inits.size(), 1u);
  EXPECT_EQ(list.Tracks[0].Inits[0].RangeStart, 0u);
  EXPECT_EQ(list.Tracks[0].Inits[0].RangeLength, 100u);
  ASSERT_EQ(list.Tracks[0].Segments.size(), 2u);
  EXPECT_EQ(list.Tracks[0].Segments[0].Ref.RangeStart, 100u);
  EXPECT_EQ(list.Tracks[0].Segments[0].Ref.RangeLength, 100u);
  EXPECT_FALSE(list.Tracks[0].Segments[1].Ref.HasRange);  // a reversed range is refused
  EXPECT_TRUE(list.Truncated);

  // A repeat count of 2^62 is cut at the segment bound, not followed.
  const StreamManifest huge = ParseDashManifest(
      "<MPD><Period><AdaptationSet><Representation id=\"r\"><SegmentTemplate media=\"$Number$\">"
      "<SegmentTimeline><S d=\"1\" r=\"4611686018427387904\"/></SegmentTimeline>"
      "</SegmentTemplate></Representation></AdaptationSet></Period></MPD>",
      "http://h/");
  ASSERT_EQ(huge.Tracks.size(), 1u);
  EXPECT_EQ(huge.Tracks[0].Segments.size(), kMaxManifestSegments);
  EXPECT_TRUE(huge.Truncated);

  // Nesting beyond the depth bound ends the read; what came before is kept.
  std::string deep =
      "<MPD><Period><AdaptationSet><Representation id=\"a\"><BaseURL>a</BaseURL>"
      "</Representation>";
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) deep += "<x>";
  const StreamManifest cut = ParseDashManifest(deep, "http://h/");
  ASSERT_EQ(cut.Tracks.size(), 1u);
  EXPECT_EQ(Urls(cut.Tracks[0]), std::vector<std::string>{"http://h/a"});
  EXPECT_TRUE(cut.Truncated);

  // A manifest cut in the middle keeps the representations read to their end.
  const StreamManifest partial = ParseDashManifest(
      "<MPD><Period><AdaptationSet><Representation id=\"a\"><BaseURL>a.mp4</BaseURL>"
      "</Representation><Representation id=\"b\"><BaseURL>b.mp4",
      "http://h/");
  ASSERT_EQ(partial.Tracks.size(), 1u);
  EXPECT_EQ(Urls(partial.Tracks[0]), std::vector<std::string>{"http://h/a.mp4"});
  EXPECT_TRUE(partial.Truncated);

  EXPECT_EQ(ParseDashManifest("<html><MPD/></html>", "http://h/").Kind, ManifestKind::None);
  // A document type that declares entities is refused before the root: no manifest at all.
  EXPECT_EQ(ParseDashManifest("<!DOCTYPE MPD [<!ENTITY b \"x.mp4\">]><MPD><Period><AdaptationSet>"
                              "<Representation id=\"a\"><BaseURL>&b;</BaseURL></Representation>"
                              "</AdaptationSet></Period></MPD>",
                              "http://h/")
                .Kind,
            ManifestKind::None);
  EXPECT_EQ(ParseDashManifest("not xml", "http://h/").Kind, ManifestKind::None);
  EXPECT_EQ(ParseManifest(AsBytes("<MPD><Period/></MPD>"), "", "http://h/").Kind,
            ManifestKind::Dash);
  EXPECT_EQ(ParseManifest(AsBytes("#EXTM3U\na\n"), "", "http://h/").Tracks.size(), 1u);
}

}  // namespace
}  // namespace orvanta::convert
