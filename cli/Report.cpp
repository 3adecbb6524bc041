#include "cli/Report.h"

#include <initializer_list>

#include "util/Json.h"
#include "util/Utf16.h"

namespace orvanta::cli {
namespace {

using capture::CaptureFileFacts;
using capture::GroupedDecimal;

// The pieces one after another (appending only: GCC warns wrongly about text put in front).
std::string Cat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return Cat({GroupedDecimal(n), " ", n == 1 ? one : many});
}

std::string DroppedText(std::uint64_t segments, std::uint64_t bytes) {
  return Cat({Plural(segments, "segment", "segments"), " (", Plural(bytes, "byte", "bytes"),
              ") dropped beyond the write window"});
}

std::string_view ExpectedFromName(capture::ExpectedFrom from) {
  switch (from) {
    case capture::ExpectedFrom::ContentLength:
      return "content-length";
    case capture::ExpectedFrom::Fin:
      return "fin";
    case capture::ExpectedFrom::Framing:
      return "framing";
    case capture::ExpectedFrom::Unknown:
      break;
  }
  return {};
}

// Builds one JSON object member by member.
class JsonObject {
 public:
  JsonObject() : text_("{") {}
  JsonObject& Key(std::string_view key) {
    if (text_.size() > 1) text_.append(", ");
    util::AppendJsonString(text_, key);
    text_.append(": ");
    return *this;
  }
  JsonObject& Number(std::string_view key, std::uint64_t n) {
    Key(key).text_.append(std::to_string(n));
    return *this;
  }
  JsonObject& SignedOrNull(std::string_view key, std::int64_t n) {
    Key(key).text_.append(n < 0 ? "null" : std::to_string(n));
    return *this;
  }
  JsonObject& Bool(std::string_view key, bool b) {
    Key(key).text_.append(b ? "true" : "false");
    return *this;
  }
  JsonObject& String(std::string_view key, std::string_view s) {
    util::AppendJsonString(Key(key).text_, s);
    return *this;
  }
  JsonObject& StringOrNull(std::string_view key, std::string_view s) {
    if (s.empty()) {
      Key(key).text_.append("null");
    } else {
      String(key, s);
    }
    return *this;
  }
  JsonObject& Raw(std::string_view key, std::string_view json) {
    Key(key).text_.append(json);
    return *this;
  }
  [[nodiscard]] std::string Close() { return text_ + "}"; }

 private:
  std::string text_;
};

// The kinds converted in place at the stop.
bool IsStreamKind(capture::CaptureKind kind) {
  return kind == capture::CaptureKind::WmvStream || kind == capture::CaptureKind::MmsHttp ||
         kind == capture::CaptureKind::Rtsp;
}

// Control characters shown as '?'.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

std::uint64_t JoinedCount(const std::vector<FileRow>& rows, bool incomplete_only) {
  std::uint64_t n = 0;
  for (const FileRow& row : rows) {
    if (row.Facts->Joined && (!incomplete_only || !row.Facts->Complete())) ++n;
  }
  return n;
}

std::string TimeOrNull(std::int64_t unix_us) {
  return unix_us <= 0 ? std::string("null") : util::JsonString(util::IsoTimeUtc(unix_us));
}

}  // namespace

std::string_view OutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::Kept:
      return "kept";
    case FileOutcome::DeletedSmall:
      return "deleted-small";
    case FileOutcome::NoMedia:
      return "no-media";
    case FileOutcome::NeverWritten:
      return "never-written";
    case FileOutcome::Gone:
      return "gone";
    case FileOutcome::Joined:
      return "joined";
  }
  return "gone";
}

FileOutcome OutcomeOf(const CaptureFileFacts& facts, std::int64_t size_on_disk, bool no_media,
                      bool delete_small) {
  if (size_on_disk >= 0) return FileOutcome::Kept;
  if (!facts.JoinedInto.empty()) return FileOutcome::Joined;
  if (no_media) return FileOutcome::NoMedia;
  if (facts.Size() == 0 && facts.Written.Ranges().empty()) return FileOutcome::NeverWritten;
  if (delete_small) return FileOutcome::DeletedSmall;
  return FileOutcome::Gone;
}

std::string CompletenessText(const CaptureFileFacts& facts) {
  std::string text;
  if (facts.Complete()) {
    text = "complete";
  } else {
    const auto missing = facts.Missing();
    text = "incomplete";
    if (!missing.empty()) {
      text += Cat({": ", Plural(facts.MissingBytes(), "byte", "bytes"), " missing in ",
                   Plural(missing.size(), "range", "ranges")});
    }
    if (!facts.MissingSegments.empty()) {
      text += Cat({missing.empty() ? ": " : "; ",
                   Plural(facts.MissingSegments.size(), "segment", "segments"), " missing"});
    }
    const std::string failure = facts.FailureText();
    if (!failure.empty()) {
      text += Cat({missing.empty() && facts.MissingSegments.empty() ? ": " : "; ", failure});
    }
  }
  if (facts.DroppedSegments != 0)
    text += Cat({"; ", DroppedText(facts.DroppedSegments, facts.DroppedBytes)});
  return text;
}

std::string FileLine(const FileRow& row, std::uint32_t delete_small_kb) {
  const std::string path = Printable(util::ToUtf8(row.Facts->Path));
  std::string state;
  switch (row.Outcome) {
    case FileOutcome::Kept:
      state = std::to_string(row.SizeOnDisk) + " bytes";
      break;
    case FileOutcome::DeletedSmall:
      state = Cat({"deleted (", std::to_string(delete_small_kb), " KB or smaller)"});
      break;
    case FileOutcome::NoMedia:
      state = "no media (removed)";
      break;
    case FileOutcome::NeverWritten:
      state = "never written";
      break;
    case FileOutcome::Gone:
      state = "gone";
      break;
    case FileOutcome::Joined:
      state = Cat({"joined into ", Printable(util::ToUtf8(row.Facts->JoinedInto))});
      break;
  }
  if (row.Facts->Joined) {
    state += Cat({", joined from ", Plural(row.Facts->SegmentsJoined, "segment", "segments"),
                  " of ", Printable(row.Facts->Url)});
  }
  std::string line = Cat({"  ", path, ": ", state, ", ", CompletenessText(*row.Facts)});
  if (row.ConversionFailed) line += Cat({"; not converted (", row.ConversionError, ")"});
  return line;
}

std::uint64_t IncompleteCount(const std::vector<FileRow>& rows) {
  std::uint64_t n = 0;
  for (const FileRow& row : rows) n += row.Facts->Complete() ? 0 : 1;
  return n;
}

std::vector<std::string> TotalsLines(const capture::CaptureTotals& totals,
                                     const std::vector<FileRow>& rows,
                                     std::uint64_t kernel_received) {
  std::uint64_t kept = 0, bytes = 0;
  for (const FileRow& row : rows) {
    if (row.Outcome != FileOutcome::Kept) continue;
    ++kept;
    bytes += static_cast<std::uint64_t>(row.SizeOnDisk);
  }
  std::vector<std::string> lines;
  lines.push_back(
      Cat({std::to_string(rows.size()), rows.size() == 1 ? " capture file, " : " capture files, ",
           std::to_string(kept), " kept, ", std::to_string(bytes), " bytes, from ",
           std::to_string(totals.Datagrams), " datagrams"}));
  if (const std::uint64_t incomplete = IncompleteCount(rows); incomplete != 0) {
    lines.push_back(Cat(
        {GroupedDecimal(incomplete), " of ", Plural(rows.size(), "file", "files"), " incomplete"}));
  }
  if (totals.KernelDrops != 0) {
    std::string line = Cat({"kernel: ", std::to_string(totals.KernelDrops),
                            totals.KernelDrops == 1 ? " datagram dropped" : " datagrams dropped"});
    if (kernel_received != 0) line += Cat({" (", std::to_string(kernel_received), " received)"});
    lines.push_back(std::move(line));
  }
  if (totals.DroppedSegments != 0)
    lines.push_back(DroppedText(totals.DroppedSegments, totals.DroppedBytes));
  if (totals.FramingLost != 0) {
    lines.push_back(
        Cat({"HTTP framing lost on ", Plural(totals.FramingLost, "connection", "connections"),
             ": what followed was not followed"}));
  }
  if (const std::uint64_t joined = JoinedCount(rows, false); joined != 0) {
    std::string line = Cat({Plural(joined, "segmented stream", "segmented streams"), " joined"});
    if (const std::uint64_t gaps = JoinedCount(rows, true); gaps != 0)
      line += Cat({", ", GroupedDecimal(gaps), " with missing segments"});
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string FileJson(const FileRow& row) {
  const CaptureFileFacts& f = *row.Facts;
  std::string missing = "[";
  for (const capture::ByteRange& r : f.Missing()) {
    if (missing.size() > 1) missing.append(", ");
    missing += Cat({"[", std::to_string(r.Start), ", ", std::to_string(r.End), "]"});
  }
  missing += "]";
  JsonObject o;
  o.String("path", util::ToUtf8(f.Path))
      .String("kind", f.KindText())
      .Number("size", f.Size())
      .SignedOrNull("expected_size", f.ExpectedSize)
      .StringOrNull("expected_from", ExpectedFromName(f.ExpectedSource))
      .Raw("missing", missing)
      .Number("missing_bytes", f.MissingBytes())
      .Bool("complete", f.Complete())
      .String("client", capture::EndpointText(f.Client))
      .String("server", capture::EndpointText(f.Server))
      .Raw("first_seen", TimeOrNull(f.FirstSeenUs))
      .Raw("last_seen", TimeOrNull(f.LastSeenUs))
      .Number("dropped_segments", f.DroppedSegments)
      .Number("dropped_bytes", f.DroppedBytes)
      .StringOrNull("failure", f.FailureText())
      .String("outcome", OutcomeName(row.Outcome))
      .SignedOrNull("size_on_disk", row.Outcome == FileOutcome::Kept ? row.SizeOnDisk : -1)
      .Bool("sender_finished", f.SenderFinished)
      .Bool("reset", f.Reset)
      .StringOrNull("url", f.Url)
      .Bool("framing_lost", f.FramingLost)
      .Bool("body_damaged", f.BodyDamaged);
  if (IsStreamKind(f.Kind)) {
    o.String("conversion", row.ConversionFailed                  ? "failed"
                           : row.Outcome == FileOutcome::NoMedia ? "no-media"
                                                                 : "converted")
        .StringOrNull("conversion_error", row.ConversionFailed ? row.ConversionError : "");
  }
  if (f.Joined) {
    std::string gaps = "[";
    for (const util::MissingSegment& m : f.MissingSegments) {
      if (gaps.size() > 1) gaps.append(", ");
      JsonObject gap;
      gap.String("url", m.Url);
      if (m.HasRange) {
        gap.Number("start", m.RangeStart).Number("end", m.RangeStart + m.RangeLength);
      } else {
        gap.Raw("start", "null").Raw("end", "null");
      }
      gaps += gap.Close();
    }
    gaps += "]";
    o.Bool("joined", true)
        .StringOrNull("track", f.TrackId)
        .Number("segments_joined", f.SegmentsJoined)
        .Raw("missing_segments", gaps);
  }
  if (!f.JoinedInto.empty()) o.String("joined_into", util::ToUtf8(f.JoinedInto));
  return o.Close();
}

std::string SummaryJson(const capture::CaptureTotals& totals, const std::vector<FileRow>& rows,
                        bool interrupted, int exit_code, std::uint64_t kernel_received) {
  std::uint64_t kept = 0, bytes = 0;
  for (const FileRow& row : rows) {
    if (row.Outcome != FileOutcome::Kept) continue;
    ++kept;
    bytes += static_cast<std::uint64_t>(row.SizeOnDisk);
  }
  const std::uint64_t incomplete = IncompleteCount(rows);
  JsonObject summary;
  summary.Number("datagrams", totals.Datagrams)
      .Number("kernel_drops", totals.KernelDrops)
      .Number("kernel_received", kernel_received)
      .Number("files", rows.size())
      .Number("incomplete", incomplete)
      .Number("complete", rows.size() - incomplete)
      .Number("kept", kept)
      .Number("kept_bytes", bytes)
      .Number("dropped_segments", totals.DroppedSegments)
      .Number("dropped_bytes", totals.DroppedBytes)
      .Number("framing_lost", totals.FramingLost);
  if (const std::uint64_t joined = JoinedCount(rows, false); joined != 0) {
    summary.Number("joined", joined).Number("joined_incomplete", JoinedCount(rows, true));
  }
  summary.Bool("interrupted", interrupted)
      .Number("exit_code", static_cast<std::uint64_t>(exit_code));
  JsonObject o;
  o.Raw("summary", summary.Close());
  return o.Close();
}

int CompletenessExitCode(const capture::CaptureTotals& totals, const std::vector<FileRow>& rows) {
  bool dropped = totals.KernelDrops != 0 || totals.DroppedSegments != 0;
  for (const FileRow& row : rows) dropped = dropped || row.Facts->DroppedSegments != 0;
  return IncompleteCount(rows) != 0 || dropped ? kExitIncomplete : kExitDone;
}

}  // namespace orvanta::cli
