#include "app/dialogs/CaptureFeedback.h"

#include <algorithm>

#include "media/MediaFormat.h"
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
// Between the parts of an incomplete file's state.
constexpr std::u16string_view kPartGap = u"; ";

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

// The first write failure and the bytes the file held then; empty when every write succeeded.
std::u16string FailureText(const CaptureFileFacts& facts, const TextOf& text) {
  std::uint32_t number = 0;
  switch (facts.Failure) {
    case WriteFailure::None:
      return {};
    case WriteFailure::DiskFull:
      number = id::kDiskFull;
      break;
    case WriteFailure::IoError:
      number = id::kIoError;
      break;
    case WriteFailure::FileRemoved:
      number = id::kFileRemoved;
      break;
    case WriteFailure::OpenFailed:
      number = id::kOpenFailed;
      break;
  }
  return FillIn(text(number), {GroupedNumber(facts.FailureAfterBytes)});
}

// "incomplete: N bytes missing in K ranges; disk full after M bytes", or "complete".
std::u16string CompletenessText(const CaptureFileFacts& facts, const TextOf& text) {
  if (facts.Complete()) return text(id::kComplete);
  std::u16string parts;
  const std::vector<capture::ByteRange> missing = facts.Missing();
  if (!missing.empty()) {
    const std::u16string bytes = GroupedNumber(facts.MissingBytes());
    parts = missing.size() == 1
                ? FillIn(text(id::kMissingOneRange), {bytes})
                : FillIn(text(id::kMissingRanges), {bytes, GroupedNumber(missing.size())});
  }
  const std::u16string failure = FailureText(facts, text);
  if (!failure.empty()) {
    if (!parts.empty()) parts += kPartGap;
    parts += failure;
  }
  return FillIn(text(id::kIncomplete), {parts});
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

std::u16string StateDuringCapture(const CaptureFileFacts& facts, const TextOf& text) {
  if (facts.Failure != WriteFailure::None) {
    return FillIn(text(id::kIncomplete), {FailureText(facts, text)});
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

const convert::ConvertedFile* ConversionOf(std::span<const convert::ConvertedFile> conversions,
                                           std::u16string_view path) {
  const auto it = std::find_if(conversions.begin(), conversions.end(),
                               [path](const convert::ConvertedFile& c) { return c.Path == path; });
  return it == conversions.end() ? nullptr : &*it;
}

}  // namespace

std::u16string FillIn(std::u16string_view text,
                      std::initializer_list<std::u16string_view> arguments) {
  std::u16string filled;
  filled.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
      const auto index = static_cast<std::size_t>(text[i + 1] - u'1');
      if (index < arguments.size()) {
        filled += *(arguments.begin() + index);
        ++i;
        continue;
      }
    }
    filled.push_back(text[i]);
  }
  return filled;
}

std::u16string GroupedNumber(std::uint64_t n) {
  return util::FromAscii(capture::GroupedDecimal(n));
}

CaptureFeedback FeedbackDuringCapture(const capture::CaptureReport& snapshot, const TextOf& text) {
  CaptureFeedback feedback;
  feedback.Rows.reserve(snapshot.Files.size());
  for (const CaptureFileFacts& facts : snapshot.Files) {
    CaptureFileRow row = RowOf(facts, text);
    row.Size = GroupedNumber(facts.Size());
    row.State = StateDuringCapture(facts, text);
    feedback.Rows.push_back(std::move(row));
  }
  feedback.Summary = FillIn(text(id::kFiles), {GroupedNumber(snapshot.Files.size())});
  feedback.Summary += kSummaryGap;
  feedback.Summary += FillIn(text(id::kDatagrams), {GroupedNumber(snapshot.Totals.Datagrams)});
  return feedback;
}

CaptureFeedback FeedbackAfterStop(const capture::CaptureReport& report,
                                  std::span<const convert::ConvertedFile> conversions,
                                  const capture::CaptureOptions& options,
                                  std::uint64_t kernel_drops, const SizeOf& size_of,
                                  const TextOf& text) {
  CaptureFeedback feedback;
  feedback.Rows.reserve(report.Files.size());
  std::uint64_t incomplete = 0;
  for (const CaptureFileFacts& facts : report.Files) {
    CaptureFileRow row = RowOf(facts, text);
    const convert::ConvertedFile* conversion = ConversionOf(conversions, facts.Path);
    const std::int64_t size = size_of(facts.Path);
    if (size >= 0) row.Size = GroupedNumber(static_cast<std::uint64_t>(size));
    if (conversion != nullptr && conversion->Outcome == convert::ConversionOutcome::NoMedia) {
      row.State = text(id::kNoMedia);
    } else if (size < 0 && options.AutoDeleteSmallFiles != 0) {
      row.State =
          FillIn(text(id::kDeletedSmall),
                 {util::DecimalText(static_cast<std::int64_t>(options.AutoDeleteFileSize))});
    } else if (size < 0) {
      row.State = text(id::kNotOnDisk);
    } else {
      row.State = CompletenessText(facts, text);
      if (!facts.Complete()) ++incomplete;
    }
    if (conversion != nullptr && conversion->Outcome == convert::ConversionOutcome::Failed) {
      row.State =
          FillIn(text(id::kNotConverted), {row.State, util::DecimalText(conversion->Error)});
    }
    feedback.Rows.push_back(std::move(row));
  }
  const std::u16string files = GroupedNumber(report.Files.size());
  feedback.Summary = incomplete == 0
                         ? FillIn(text(id::kFiles), {files})
                         : FillIn(text(id::kFilesIncomplete), {files, GroupedNumber(incomplete)});
  feedback.Summary += kSummaryGap;
  feedback.Summary += FillIn(text(id::kDatagrams), {GroupedNumber(report.Totals.Datagrams)});
  if (kernel_drops != 0) {
    feedback.Summary += kSummaryGap;
    feedback.Summary += FillIn(text(id::kKernelDrops), {GroupedNumber(kernel_drops)});
  }
  return feedback;
}

}  // namespace orvanta::dialogs
