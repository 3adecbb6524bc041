#include "app/dialogs/CaptureFeedback.h"

#include <algorithm>

#include "media/MediaFormat.h"
#include "resources/DialogTemplate.h"
#include "resources/ResourceIds.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::dialogs {
namespace {

namespace id = resources::feedback_string;
using capture::CaptureFileFacts;
using capture::CaptureKind;
using capture::WriteFailure;

// The columns between the parts of the summary line.
constexpr std::u16string_view kSummaryGap = u"    ";

// The Kind column: a stream capture by its kind, a plain file by its format's name as the
// language file gives it (a file of no known format by its extension, in capitals).
std::u16string KindText(const CaptureFileFacts& facts, const TextOf& text) {
  switch (facts.Kind) {
    case CaptureKind::WmvStream:
      return text(id::kKindWmvStream);
    case CaptureKind::MmsHttp:
      return text(id::kKindMmsHttp);
    case CaptureKind::Rtsp:
      return text(id::kKindRtsp);
    case CaptureKind::Flv:
    case CaptureKind::Swf:
    case CaptureKind::Wmv:
    case CaptureKind::Media:
      break;
  }
  if (const media::MediaFormat* format = media::FormatOfPath(facts.Path)) {
    const std::u16string brand = util::FromUtf8(format->Brand);
    return FillIn(text(format->NameText), {brand});
  }
  std::u16string kind;
  for (const char c : facts.KindText()) {
    kind.push_back(static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
  }
  return kind;
}

// The language file's text of each word of the state texts.
using session::Word;
constexpr std::pair<Word, std::uint32_t> kWordTexts[] = {
    {Word::Complete, id::kComplete},
    {Word::Incomplete, id::kIncomplete},
    {Word::MissingRanges, id::kMissingRanges},
    {Word::MissingOneRange, id::kMissingOneRange},
    {Word::OneByteMissing, id::kOneByteMissing},
    {Word::DiskFull, id::kDiskFull},
    {Word::IoError, id::kIoError},
    {Word::FileRemoved, id::kFileRemoved},
    {Word::OpenFailed, id::kOpenFailed},
    {Word::NoMedia, id::kNoMedia},
    {Word::DeletedSmall, id::kDeletedSmall},
    {Word::NotOnDisk, id::kNotOnDisk},
    {Word::NotConverted, id::kNotConverted},
    {Word::JoinedInto, id::kJoinedInto},
    {Word::JoinedFrom, id::kJoinedFrom},
    {Word::JoinedVideoFrom, id::kJoinedVideoFrom},
    {Word::JoinedAudioFrom, id::kJoinedAudioFrom},
    {Word::SegmentsMissing, id::kSegmentsMissing},
    {Word::OneSegmentMissing, id::kOneSegmentMissing},
    {Word::Dropped, id::kDropped},
    {Word::OneDropped, id::kOneDropped},
    {Word::NeverWritten, id::kNeverWritten},
    {Word::CreateFailed, id::kCreateFailed},
    {Word::BodyDamaged, id::kBodyDamaged},
    {Word::BodyNotDecoded, id::kBodyNotDecoded},
    {Word::FramingLost, id::kFramingLost},
    {Word::FramingInvalid, id::kFramingInvalid},
    {Word::ConflictingBytes, id::kConflictingBytes},
    {Word::DecodedLimit, id::kDecodedLimit},
    {Word::Parts, id::kParts},
    {Word::Then, id::kThen},
};
static_assert(std::size(kWordTexts) == session::kWordCount, "a text for every word");

// Why a file has no program, in the language file's words, by the lookup's answer.
constexpr std::pair<platform::ProgramReason, std::uint32_t> kReasonTexts[] = {
    {platform::ProgramReason::Exited, id::kProgramExited},
    {platform::ProgramReason::NotPermitted, id::kProgramNotPermitted},
    {platform::ProgramReason::NotLocal, id::kProgramNotLocal},
    {platform::ProgramReason::NotVisible, id::kProgramNotVisible},
    {platform::ProgramReason::Busy, id::kProgramBusy},
    {platform::ProgramReason::Failed, id::kProgramFailed},
};

// The Program column: the command name, else why there is none; during a capture
// (`capturing`) a lookup not answered yet leaves the cell empty.
void SetProgram(CaptureFileRow& row, const capture::FileProgram& program, bool capturing,
                const TextOf& text) {
  if (program.Found()) {
    const platform::ProcessFacts& p = program.Process;
    row.Program = util::FromUtf8(p.Name);
    row.ProgramTip = util::FromUtf8(p.Exe.empty() ? p.Name : p.Exe) + u" (" +
                     util::DecimalText(static_cast<std::int64_t>(p.Pid)) + u", " +
                     util::FromUtf8(p.User) + u")";
    return;
  }
  if (program.Lookup == capture::ProgramLookup::Answered) {
    for (const auto& [reason, number] : kReasonTexts) {
      if (reason == program.Reason) row.Program = text(number);
    }
    return;
  }
  if (!capturing) row.Program = text(id::kProgramNotLookedUp);
}

CaptureFileRow RowOf(const CaptureFileFacts& facts, const TextOf& text) {
  CaptureFileRow row;
  const std::u16string_view path = facts.Path;
  const std::size_t cut = path.rfind(util::kPathSeparator);
  row.Name = std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
  row.Folder = cut == std::u16string_view::npos ? std::u16string()
               : cut == 0                       ? std::u16string(1, util::kPathSeparator)
                                                : std::u16string(path.substr(0, cut));
  row.Kind = KindText(facts, text);
  return row;
}

std::u16string StateDuringCapture(const CaptureFileFacts& facts, const session::Words& words,
                                  const TextOf& text) {
  if (facts.Failure != WriteFailure::None) {
    return FillIn(text(id::kIncomplete), {session::FailureText(facts, words)});
  }
  if (facts.SenderFinished || facts.Reset) return text(id::kConnectionClosed);
  if (facts.ExpectedSize > 0) {
    const auto expected = static_cast<std::uint64_t>(facts.ExpectedSize);
    const std::uint64_t written = std::min<std::uint64_t>(facts.Written.Bytes(), expected);
    const std::uint64_t percent = written * 100 / expected;
    return FillIn(text(id::kReceivingOf),
                  {util::DecimalText(static_cast<std::int64_t>(percent)), GroupedNumber(expected)});
  }
  return text(id::kReceiving);
}

}  // namespace

session::Words LanguageWords(const TextOf& text) {
  session::Words words;
  for (const auto& [word, number] : kWordTexts)
    words[static_cast<std::size_t>(word)] = text(number);
  return words;
}

std::vector<std::u16string> CaptureColumnTitles(std::u16string_view titles,
                                                std::u16string_view program_title) {
  std::vector<std::u16string> columns;
  for (std::size_t start = 0;;) {
    const std::size_t cut = titles.find(resources::kColumnSeparator, start);
    columns.emplace_back(titles.substr(start, cut - start));
    if (cut == std::u16string_view::npos) break;
    start = cut + 1;
  }
  if (columns.size() == kProgramColumn) columns.emplace_back(program_title);
  return columns;
}

std::u16string GroupedNumber(std::uint64_t n) {
  return util::FromAscii(capture::GroupedDecimal(n));
}

CaptureFeedback FeedbackDuringCapture(const capture::CaptureReport& snapshot, const TextOf& text) {
  CaptureFeedback feedback;
  feedback.Rows.reserve(snapshot.Files.size());
  const session::Words words = LanguageWords(text);
  for (const CaptureFileFacts& facts : snapshot.Files) {
    CaptureFileRow row = RowOf(facts, text);
    row.Size = GroupedNumber(facts.Size());
    row.State = StateDuringCapture(facts, words, text);
    SetProgram(row, facts.Program, true, text);
    feedback.Rows.push_back(std::move(row));
  }
  feedback.Summary = FillIn(text(id::kFiles), {GroupedNumber(snapshot.Files.size())});
  feedback.Summary += kSummaryGap;
  feedback.Summary += FillIn(text(id::kDatagrams), {GroupedNumber(snapshot.Totals.Datagrams)});
  return feedback;
}

CaptureFeedback FeedbackAfterStop(const capture::CaptureReport& report,
                                  std::span<const convert::ConvertedFile> conversions,
                                  std::span<const convert::DecodedBody> bodies,
                                  const capture::CaptureOptions& options,
                                  std::uint64_t kernel_drops, const SizeOf& size_of,
                                  const TextOf& text) {
  const std::vector<session::StoppedFile> files = session::StoppedFiles(
      report, conversions, bodies, options.AutoDeleteSmallFiles != 0, size_of);
  const session::Words words = LanguageWords(text);
  CaptureFeedback feedback;
  feedback.Rows.reserve(files.size());
  for (const session::StoppedFile& file : files) {
    CaptureFileRow row = RowOf(*file.Facts, text);
    if (file.SizeOnDisk >= 0) row.Size = GroupedNumber(static_cast<std::uint64_t>(file.SizeOnDisk));
    row.State = session::StateText(file, options.AutoDeleteFileSize, words);
    SetProgram(row, file.Facts->Program, false, text);
    feedback.Rows.push_back(std::move(row));
  }
  const std::u16string count = GroupedNumber(files.size());
  const std::uint64_t incomplete = session::IncompleteCount(files);
  feedback.Summary = incomplete == 0
                         ? FillIn(text(id::kFiles), {count})
                         : FillIn(text(id::kFilesIncomplete), {count, GroupedNumber(incomplete)});
  feedback.Summary += kSummaryGap;
  feedback.Summary += FillIn(text(id::kDatagrams), {GroupedNumber(report.Totals.Datagrams)});
  // The counts that say what was not recorded; the encrypted connections' last, since their
  // text goes on with what to do about them.
  const std::pair<std::uint32_t, std::uint64_t> kCounts[] = {
      {id::kKernelDrops, kernel_drops},
      {id::kOtherProgram, report.Totals.NotRecordedOtherProgram},
      {id::kEncryptedWithoutKey, report.Totals.EncryptedWithoutKey},
  };
  for (const auto& [number, count] : kCounts) {
    if (count == 0) continue;
    feedback.Summary += kSummaryGap;
    feedback.Summary += FillIn(text(number), {GroupedNumber(count)});
  }
  return feedback;
}

}  // namespace orvanta::dialogs
