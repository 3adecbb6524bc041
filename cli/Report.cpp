#include "cli/Report.h"

#include <initializer_list>

#include "capture/LookAheads.h"
#include "platform/File.h"
#include "util/Json.h"
#include "util/Utf16.h"

namespace orvanta::cli {
namespace {

using capture::CaptureFileFacts;
using capture::GroupedDecimal;
using session::Word;

// The pieces one after another (appending only: GCC warns wrongly about text put in front).
std::string Cat(std::initializer_list<std::string_view> pieces) {
  // The views are read before the call returns, so temporaries written inside the braces of a call
  // live long enough.
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular: 0 gives "0 bytes" and 1 gives "1 byte".
  return Cat({GroupedDecimal(n), " ", n == 1 ? one : many});
}

// Unknown yields an empty view, which StringOrNull in FileJson writes as null. The switch has no
// default, so a compiler that warns about switches can point out an enumerator added later.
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
  // Leaves the text waiting for a value, so exactly one value must be appended before the next Key
  // or Close. The typed members below each do both steps.
  JsonObject& Key(std::string_view key) {
    // A size of 1 means the text is still the opening brace alone, so the first member gets no
    // comma in front.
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
    // Every negative number means unknown and becomes null, while 0 is a real value: -1 gives
    // null, 0 gives 0.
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
    // An empty string and a missing one look the same in the output, since both are written as
    // null.
    if (s.empty()) {
      Key(key).text_.append("null");
    } else {
      String(key, s);
    }
    return *this;
  }
  // The text goes in without quoting or escaping, so it must already be one valid JSON value, such
  // as an array, null or a closed object.
  JsonObject& Raw(std::string_view key, std::string_view json) {
    Key(key).text_.append(json);
    return *this;
  }
  // Returns a copy with the brace added and leaves text_ itself open. An object without members
  // gives "{}".
  [[nodiscard]] std::string Close() { return text_ + "}"; }

 private:
  std::string text_;
};

// The kinds converted in place at the stop.
bool IsStreamKind(capture::CaptureKind kind) {
  // FileJson writes the conversion members for these kinds only, so a further kind that is
  // converted at the stop has to be listed here to get them.
  return kind == capture::CaptureKind::WmvStream || kind == capture::CaptureKind::MmsHttp ||
         kind == capture::CaptureKind::Rtsp;
}

// Control characters shown as '?'.
std::string Printable(std::string text) {
  for (char& c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as below 0x20, turning each UTF-8 letter outside ASCII into question marks. A line break in
    // a name is replaced, which keeps the report at one line for each file.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

std::uint64_t JoinedCount(std::span<const FileRow> rows, bool incomplete_only) {
  std::uint64_t n = 0;
  for (const FileRow& row : rows) {
    if (row.Facts->Joined && (!incomplete_only || !row.Facts->Complete())) ++n;
  }
  return n;
}

// The result is finished JSON for Raw: a bare null for zero or a negative time, otherwise a quoted
// string.
std::string TimeOrNull(std::int64_t unix_us) {
  return unix_us <= 0 ? std::string("null") : util::JsonString(util::IsoTimeUtc(unix_us));
}

// {"version": ..., "cipher": ..., "sni": ...}, or null for a plain connection.
std::string TlsJson(const capture::FileTls& tls) {
  if (tls.Version.empty()) return "null";
  JsonObject o;
  o.String("version", tls.Version)
      .StringOrNull("cipher", tls.Cipher)
      .StringOrNull("sni", tls.ServerName);
  return o.Close();
}

// {"version": ..., "cipher": ...}, or null for a connection that is no QUIC one.
std::string QuicJson(const capture::FileQuic& quic) {
  if (quic.Version.empty()) return "null";
  JsonObject o;
  o.String("version", quic.Version).StringOrNull("cipher", quic.Cipher);
  return o.Close();
}

// {"pid": ..., "name": ..., "exe": ..., "user": ..., "exe_deleted": ...}, or null.
std::string ProcessJson(const capture::FileProgram& program) {
  if (!program.Found()) return "null";
  const platform::ProcessFacts& p = program.Process;
  JsonObject o;
  o.Number("pid", p.Pid)
      .String("name", p.Name)
      .StringOrNull("exe", p.Exe)
      .StringOrNull("user", p.User)
      .Bool("exe_deleted", p.ExeDeleted);
  return o.Close();
}

// The program beside a file's path: " (curl)", " (no program: exited)"; nothing for a replay
// or when no lookup was made, which every file of the run shares.
std::string ProgramBeside(const capture::FileProgram& program) {
  if (program.Found()) return Cat({" (", Printable(program.Process.Name), ")"});
  if (program.Lookup != capture::ProgramLookup::Answered) return {};
  return Cat({" (no program: ", program.ReasonText(), ")"});
}

}  // namespace

const session::Words& EnglishWords() {
  // The words of the shipped English language file, but that a failed conversion names the
  // system's reason rather than its number.
  static const session::Words kWords = [] {
    session::Words words;
    auto set = [&words](Word word, std::u16string_view text) {
      words[static_cast<std::size_t>(word)] = text;
    };
    set(Word::Complete, u"complete");
    set(Word::Incomplete, u"incomplete: %1");
    set(Word::MissingRanges, u"%1 bytes missing in %2 ranges");
    set(Word::MissingOneRange, u"%1 bytes missing in 1 range");
    set(Word::OneByteMissing, u"1 byte missing in 1 range");
    set(Word::DiskFull, u"disk full after %1 bytes");
    set(Word::IoError, u"I/O error after %1 bytes");
    set(Word::FileRemoved, u"file removed after %1 bytes");
    set(Word::OpenFailed, u"cannot open the file after %1 bytes");
    set(Word::NoMedia, u"no media (removed)");
    set(Word::DeletedSmall, u"deleted (%1 KB or smaller)");
    set(Word::NotOnDisk, u"no longer on disk");
    set(Word::NotConverted, u"%1; not converted (%3)");
    set(Word::JoinedInto, u"joined into %1");
    set(Word::JoinedFrom, u"joined from %1 segments of %2");
    set(Word::JoinedVideoFrom, u"video joined from %1 segments of %2");
    set(Word::JoinedAudioFrom, u"audio joined from %1 segments of %2");
    set(Word::SegmentsMissing, u"%1 segments missing");
    set(Word::OneSegmentMissing, u"1 segment missing");
    set(Word::Dropped, u"%1 segments (%2 bytes) dropped beyond the write window");
    set(Word::OneDropped, u"1 segment (%2 bytes) dropped beyond the write window");
    set(Word::NeverWritten, u"never written");
    set(Word::CreateFailed, u"cannot create the file: %1");
    set(Word::BodyDamaged, u"body damaged after %1 decoded bytes");
    set(Word::BodyNotDecoded, u"body not decoded: %1");
    set(Word::DecodedLimit, u"decoding stopped at its bound after %1 decoded bytes");
    set(Word::FramingLost, u"HTTP framing lost");
    set(Word::FramingInvalid, u"HTTP framing invalid: %1");
    set(Word::ConflictingBytes, u"%1 bytes conflict with an earlier piece (the first kept)");
    set(Word::Parts, u"%1; %2");
    set(Word::Then, u"%1, %2");
    return words;
  }();
  return kWords;
}

std::string FileLine(const FileRow& row, std::uint32_t delete_small_kb) {
  std::string line = Cat(
      {"  ", Printable(util::ToUtf8(row.Facts->Path)), ProgramBeside(row.Facts->Program), ": "});
  if (row.Outcome == FileOutcome::Kept) {
    line += Plural(static_cast<std::uint64_t>(row.SizeOnDisk), "byte", "bytes");
    line += ", ";
  }
  line += Printable(util::ToUtf8(session::StateText(row, delete_small_kb, EnglishWords())));
  return line;
}

std::vector<std::string> TotalsLines(const capture::CaptureTotals& totals,
                                     std::span<const FileRow> rows, const RunTotals& run) {
  std::uint64_t kept = 0, bytes = 0;
  for (const FileRow& row : rows) {
    if (row.Outcome != FileOutcome::Kept) continue;
    ++kept;
    bytes += static_cast<std::uint64_t>(row.SizeOnDisk);
  }
  std::vector<std::string> lines;
  lines.push_back(Cat({Plural(rows.size(), "capture file", "capture files"), ", ",
                       GroupedDecimal(kept), " kept, ", Plural(bytes, "byte", "bytes"), ", from ",
                       Plural(totals.Datagrams, "datagram", "datagrams")}));
  if (const std::uint64_t incomplete = session::IncompleteCount(rows); incomplete != 0) {
    lines.push_back(Cat(
        {GroupedDecimal(incomplete), " of ", Plural(rows.size(), "file", "files"), " incomplete"}));
  }
  if (totals.KernelDrops != 0) {
    lines.push_back(
        run.KernelFramesReceived != 0
            ? Cat({"kernel: ", GroupedDecimal(totals.KernelDrops), " of ",
                   Plural(run.KernelFramesReceived, "frame", "frames"), " dropped"})
            : Cat({"kernel: ", Plural(totals.KernelDrops, "frame", "frames"), " dropped"}));
  }
  if (totals.DroppedSegments != 0) {
    lines.push_back(
        Cat({Plural(totals.DroppedSegments, "segment", "segments"), " (",
             Plural(totals.DroppedBytes, "byte", "bytes"), ") dropped beyond the write window"}));
  }
  if (totals.FramingLost != 0) {
    lines.push_back(
        Cat({"HTTP framing lost on ", Plural(totals.FramingLost, "connection", "connections"),
             ": what followed was not followed"}));
  }
  if (totals.UnnamedFiles != 0) {
    lines.push_back(Cat({Plural(totals.UnnamedFiles, "capture", "captures"),
                         " without a file: no name could be had in the save folder (every "
                         "number taken, or a path too long)"}));
  }
  if (totals.HeaderTooLarge != 0) {
    lines.push_back(Cat({Plural(totals.HeaderTooLarge, "response", "responses"),
                         " not judged: header block longer than 65,536 bytes"}));
  }
  if (totals.LookAheadsRefused != 0) {
    lines.push_back(
        Cat({"look-ahead buffers refused ", Plural(totals.LookAheadsRefused, "time", "times"),
             ": the memory for unfinished header blocks (",
             GroupedDecimal(capture::LookAheads::kBudgetBytes >> 20),
             " MiB) was spent, and what waited for one was not followed"}));
  }
  if (const std::uint64_t joined = JoinedCount(rows, false); joined != 0) {
    std::string line = Cat({Plural(joined, "segmented stream", "segmented streams"), " joined"});
    if (const std::uint64_t gaps = JoinedCount(rows, true); gaps != 0)
      line += Cat({", ", GroupedDecimal(gaps), " with missing segments"});
    lines.push_back(std::move(line));
  }
  if (run.CutFrames != 0) {
    lines.push_back(
        Cat({"the capture was taken with a snap length of ",
             run.SnapLength != 0 ? Plural(run.SnapLength, "byte", "bytes") : "unknown bytes", ": ",
             GroupedDecimal(run.CutFrames), " of its frames ", run.CutFrames == 1 ? "was" : "were",
             " cut short and their bytes beyond it are missing"}));
  }
  if (const std::uint64_t n = totals.EncryptedWithoutKey; n != 0) {
    lines.push_back(Cat({Plural(n, "encrypted connection", "encrypted connections"),
                         " had no key (start the program with SSLKEYLOGFILE set and pass the "
                         "file with --keylog)"}));
  }
  if (const std::uint64_t n = totals.KeyLogMalformedLines; n != 0) {
    lines.push_back(
        Cat({"key logs: ", Plural(n, "malformed line", "malformed lines"), " skipped"}));
  }
  if (const std::uint64_t n = totals.NotRecordedOtherProgram; n != 0) {
    lines.push_back(Cat({Plural(n, "connection", "connections"), " not recorded: other program"}));
  }
  if (const std::uint64_t n = totals.NotRecordedProgramUnknown; n != 0) {
    lines.push_back(
        Cat({Plural(n, "connection", "connections"), " not recorded: program unknown"}));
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
      .StringOrNull("failure", util::ToUtf8(session::FailureText(f, EnglishWords())))
      .String("outcome", session::OutcomeName(row.Outcome))
      .SignedOrNull("size_on_disk", row.Outcome == FileOutcome::Kept ? row.SizeOnDisk : -1)
      .Bool("sender_finished", f.SenderFinished)
      .Bool("reset", f.Reset)
      .StringOrNull("url", f.Url)
      .StringOrNull("http", f.HttpVersion)
      .SignedOrNull("stream", f.StreamId)
      .Raw("tls", TlsJson(f.Tls))
      .Raw("quic", QuicJson(f.Quic))
      .Raw("process", ProcessJson(f.Program))
      .StringOrNull("process_reason", f.Program.ReasonText());
  // The socket's owner, when the lookup knows it but not the process.
  if (!f.Program.Found() && !f.Program.Process.User.empty())
    o.String("process_user", f.Program.Process.User);
  o.Bool("framing_lost", f.FramingLost);
  // Framing that cannot be believed, and pieces that disagree, only when there are.
  if (!f.FramingInvalid.empty())
    o.String("framing", "invalid").String("framing_problem", f.FramingInvalid);
  if (f.ConflictingBytes != 0) o.Number("conflicting_bytes", f.ConflictingBytes);
  o.Bool("body_damaged", f.BodyDamaged);
  // Why the decoding at the stop did not reach the body's end, when it did not.
  if (row.Body == convert::BodyOutcome::Failed && row.BodyError != 0) {
    o.String("body_failure", platform::ErrorText(row.BodyError));
  } else if (row.BodyDamage != convert::BodyDamage::None) {
    o.String("body_failure", convert::DescribeDamage(row.BodyDamage));
  }
  if (row.BodyDamage == convert::BodyDamage::DecodedLimit) o.Bool("decoded_limit", true);
  if (IsStreamKind(f.Kind)) {
    o.String("conversion", row.ConversionFailed                  ? "failed"
                           : row.Outcome == FileOutcome::NoMedia ? "no-media"
                                                                 : "converted")
        .StringOrNull("conversion_error",
                      row.ConversionFailed ? platform::ErrorText(row.ConversionError) : "");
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
        .StringOrNull("track_content", f.TrackContent)
        .Number("segments_joined", f.SegmentsJoined)
        .Raw("missing_segments", gaps);
  }
  if (!f.JoinedInto.empty()) o.String("joined_into", util::ToUtf8(f.JoinedInto));
  return o.Close();
}

std::string EncryptedJson(const capture::EncryptedConnection& connection) {
  JsonObject o;
  o.String("kind", "encrypted")
      .String("client", capture::EndpointText(connection.Client))
      .String("server", capture::EndpointText(connection.Server))
      .StringOrNull("sni", connection.ServerName)
      .Number("bytes", connection.Bytes)
      .String("reason", connection.Reason);
  return o.Close();
}

std::string SummaryJson(const capture::CaptureTotals& totals, std::span<const FileRow> rows,
                        const RunTotals& run, int exit_code) {
  std::uint64_t kept = 0, bytes = 0;
  for (const FileRow& row : rows) {
    if (row.Outcome != FileOutcome::Kept) continue;
    ++kept;
    bytes += static_cast<std::uint64_t>(row.SizeOnDisk);
  }
  const std::uint64_t incomplete = session::IncompleteCount(rows);
  JsonObject summary;
  summary.Number("datagrams", totals.Datagrams)
      .Number("kernel_drops", totals.KernelDrops)
      .Number("kernel_received", run.KernelFramesReceived)
      .Number("files", rows.size())
      .Number("incomplete", incomplete)
      .Number("complete", rows.size() - incomplete)
      .Number("kept", kept)
      .Number("kept_bytes", bytes)
      .Number("dropped_segments", totals.DroppedSegments)
      .Number("dropped_bytes", totals.DroppedBytes)
      .Number("framing_lost", totals.FramingLost)
      .Number("encrypted_without_key", totals.EncryptedWithoutKey)
      .Number("keylog_malformed_lines", totals.KeyLogMalformedLines)
      .Number("not_recorded_other_program", totals.NotRecordedOtherProgram)
      .Number("not_recorded_program_unknown", totals.NotRecordedProgramUnknown);
  if (const std::uint64_t joined = JoinedCount(rows, false); joined != 0) {
    summary.Number("joined", joined).Number("joined_incomplete", JoinedCount(rows, true));
  }
  // Bounds reached, only when they were.
  if (totals.UnnamedFiles != 0) summary.Number("unnamed_files", totals.UnnamedFiles);
  if (totals.HeaderTooLarge != 0) summary.Number("header_too_large", totals.HeaderTooLarge);
  if (totals.LookAheadsRefused != 0)
    summary.Number("look_aheads_refused", totals.LookAheadsRefused);
  // A replay of frames cut short: how many, and the snap length they were cut to.
  if (run.CutFrames != 0)
    summary.Number("cut_frames", run.CutFrames).Number("snap_length", run.SnapLength);
  summary.StringOrNull("input_error", run.InputError)
      .Bool("interrupted", run.Interrupted)
      .Number("exit_code", static_cast<std::uint64_t>(exit_code));
  JsonObject o;
  o.Raw("summary", summary.Close());
  return o.Close();
}

int CompletenessExitCode(const capture::CaptureTotals& totals, std::span<const FileRow> rows) {
  bool dropped = totals.KernelDrops != 0 || totals.DroppedSegments != 0 ||
                 totals.HeaderTooLarge != 0 || totals.LookAheadsRefused != 0 ||
                 totals.UnnamedFiles != 0;
  for (const FileRow& row : rows) dropped = dropped || row.Facts->DroppedSegments != 0;
  return session::IncompleteCount(rows) != 0 || dropped ? kExitIncomplete : kExitDone;
}

}  // namespace orvanta::cli
