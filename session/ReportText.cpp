#include "session/ReportText.h"

#include <unordered_map>

#include "platform/File.h"
#include "util/Paths.h"
#include "util/Utf16.h"

namespace orvanta::session {
namespace {

using capture::CaptureFileFacts;
using capture::WriteFailure;

std::u16string_view Of(const Words& words, Word word) {
  return words[static_cast<std::size_t>(word)];
}

std::u16string Number(std::uint64_t n) {
  return util::FromAscii(capture::GroupedDecimal(n));
}

std::u16string Reason(std::int32_t error) {
  return util::FromUtf8(platform::ErrorText(error));
}

// `first` and `second` as two parts of a list; either may be empty.
std::u16string Parts(std::u16string first, std::u16string_view second, const Words& words) {
  if (second.empty()) return first;
  if (first.empty()) return std::u16string(second);
  return FillIn(Of(words, Word::Parts), {first, second});
}

// Why the file is incomplete and what it lacks, the causes first; empty when nothing is.
std::u16string WhatIsWrong(const StoppedFile& file, const Words& words) {
  const CaptureFileFacts& facts = *file.Facts;
  std::u16string parts = FailureText(facts, words);
  if (file.Body == convert::BodyOutcome::Failed && file.BodyError != 0) {
    parts = Parts(std::move(parts),
                  FillIn(Of(words, Word::BodyNotDecoded), {Reason(file.BodyError)}), words);
  } else if (facts.BodyDamaged && file.BodyDamage == convert::BodyDamage::DecodedLimit) {
    parts = Parts(std::move(parts),
                  FillIn(Of(words, Word::DecodedLimit), {Number(file.BodyDecodedSize)}), words);
  } else if (facts.BodyDamaged) {
    parts = Parts(std::move(parts),
                  FillIn(Of(words, Word::BodyDamaged), {Number(file.BodyDecodedSize)}), words);
  }
  if (facts.FramingLost) parts = Parts(std::move(parts), Of(words, Word::FramingLost), words);
  if (!facts.FramingInvalid.empty()) {
    parts = Parts(std::move(parts),
                  FillIn(Of(words, Word::FramingInvalid), {util::FromUtf8(facts.FramingInvalid)}),
                  words);
  }
  if (facts.ConflictingBytes != 0) {
    parts =
        Parts(std::move(parts),
              FillIn(Of(words, Word::ConflictingBytes), {Number(facts.ConflictingBytes)}), words);
  }
  if (const auto missing = facts.Missing(); !missing.empty()) {
    const std::u16string bytes = Number(facts.MissingBytes());
    parts = Parts(std::move(parts),
                  facts.MissingBytes() == 1 ? std::u16string(Of(words, Word::OneByteMissing))
                  : missing.size() == 1
                      ? FillIn(Of(words, Word::MissingOneRange), {bytes})
                      : FillIn(Of(words, Word::MissingRanges), {bytes, Number(missing.size())}),
                  words);
  }
  if (const std::size_t n = facts.MissingSegments.size(); n != 0) {
    parts = Parts(std::move(parts),
                  n == 1 ? std::u16string(Of(words, Word::OneSegmentMissing))
                         : FillIn(Of(words, Word::SegmentsMissing), {Number(n)}),
                  words);
  }
  return parts;
}

// "complete" or "incomplete: ..." (what is wrong alone with `bare`), then the segments
// dropped beyond the write window.
std::u16string Completeness(const StoppedFile& file, const Words& words, bool bare = false) {
  const CaptureFileFacts& facts = *file.Facts;
  std::u16string text = facts.Complete() ? std::u16string(Of(words, Word::Complete))
                        : bare           ? WhatIsWrong(file, words)
                               : FillIn(Of(words, Word::Incomplete), {WhatIsWrong(file, words)});
  if (facts.DroppedSegments != 0) {
    const std::u16string bytes = Number(facts.DroppedBytes);
    text = Parts(std::move(text),
                 facts.DroppedSegments == 1
                     ? FillIn(Of(words, Word::OneDropped), {u"1", bytes})
                     : FillIn(Of(words, Word::Dropped), {Number(facts.DroppedSegments), bytes}),
                 words);
  }
  return text;
}

// What the stop made of the file when it is no longer a file of its own; empty otherwise.
std::u16string WhereItWent(const StoppedFile& file, std::uint32_t delete_small_kb,
                           const Words& words) {
  switch (file.Outcome) {
    case FileOutcome::Kept:
    case FileOutcome::NoMedia:
    case FileOutcome::Joined:
      return {};
    case FileOutcome::DeletedSmall:
      return FillIn(Of(words, Word::DeletedSmall),
                    {util::DecimalText(static_cast<std::int64_t>(delete_small_kb))});
    case FileOutcome::NeverWritten:
      return std::u16string(Of(words, Word::NeverWritten));
    case FileOutcome::Gone:
      return std::u16string(Of(words, Word::NotOnDisk));
  }
  return {};
}

std::u16string NameOf(std::u16string_view path) {
  const std::size_t cut = path.rfind(util::kPathSeparator);
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

std::u16string JoinedFrom(const CaptureFileFacts& facts, const Words& words) {
  const Word word = facts.TrackContent == "video"   ? Word::JoinedVideoFrom
                    : facts.TrackContent == "audio" ? Word::JoinedAudioFrom
                                                    : Word::JoinedFrom;
  return FillIn(Of(words, word), {Number(facts.SegmentsJoined), util::FromUtf8(facts.Url)});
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

std::vector<StoppedFile> StoppedFiles(const capture::CaptureReport& report,
                                      std::span<const convert::ConvertedFile> conversions,
                                      std::span<const convert::DecodedBody> bodies,
                                      bool delete_small, const SizeOf& size_of) {
  std::unordered_map<std::u16string_view, const convert::ConvertedFile*> conversion_of;
  for (const convert::ConvertedFile& c : conversions) conversion_of.emplace(c.Path, &c);
  std::unordered_map<std::u16string_view, const convert::DecodedBody*> body_of;
  for (const convert::DecodedBody& b : bodies) body_of.emplace(b.Path, &b);
  std::vector<StoppedFile> files;
  files.reserve(report.Files.size());
  for (const CaptureFileFacts& facts : report.Files) {
    StoppedFile& file = files.emplace_back();
    file.Facts = &facts;
    file.SizeOnDisk = size_of(facts.Path);
    const auto conversion = conversion_of.find(facts.Path);
    const bool no_media = conversion != conversion_of.end() &&
                          conversion->second->Outcome == convert::ConversionOutcome::NoMedia;
    file.Outcome = OutcomeOf(facts, file.SizeOnDisk, no_media, delete_small);
    if (conversion != conversion_of.end() &&
        conversion->second->Outcome == convert::ConversionOutcome::Failed) {
      file.ConversionFailed = true;
      file.ConversionError = conversion->second->Error;
    }
    if (const auto body = body_of.find(facts.Path); body != body_of.end()) {
      file.Body = body->second->Outcome;
      file.BodyDecodedSize = body->second->DecodedSize;
      file.BodyError = body->second->Error;
      file.BodyDamage = body->second->Damage;
    }
  }
  return files;
}

std::uint64_t IncompleteCount(std::span<const StoppedFile> files) {
  std::uint64_t n = 0;
  for (const StoppedFile& file : files) n += file.Facts->Complete() ? 0 : 1;
  return n;
}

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

std::u16string FailureText(const CaptureFileFacts& facts, const Words& words) {
  Word word = Word::IoError;
  switch (facts.Failure) {
    case WriteFailure::None:
      return {};
    case WriteFailure::DiskFull:
      word = Word::DiskFull;
      break;
    case WriteFailure::IoError:
      word = Word::IoError;
      break;
    case WriteFailure::FileRemoved:
      word = Word::FileRemoved;
      break;
    case WriteFailure::OpenFailed:
      // A file never made: the system's reason says more than "after 0 bytes".
      if (facts.FailureAfterBytes == 0 && facts.FailureError != 0)
        return FillIn(Of(words, Word::CreateFailed), {Reason(facts.FailureError)});
      word = Word::OpenFailed;
      break;
  }
  return FillIn(Of(words, word), {Number(facts.FailureAfterBytes)});
}

std::u16string StateText(const StoppedFile& file, std::uint32_t delete_small_kb,
                         const Words& words) {
  const CaptureFileFacts& facts = *file.Facts;
  std::u16string state;
  if (file.Outcome == FileOutcome::NoMedia) {
    state = Of(words, Word::NoMedia);
  } else if (file.Outcome == FileOutcome::Joined) {
    state = FillIn(Of(words, Word::JoinedInto), {NameOf(facts.JoinedInto)});
  } else if (file.Outcome == FileOutcome::NeverWritten && facts.Failure != WriteFailure::None) {
    // Never made: why is what there is to say, and it comes first.
    state = Completeness(file, words, true);
  } else {
    state = WhereItWent(file, delete_small_kb, words);
    const bool said = facts.Complete() && facts.DroppedSegments == 0 && !state.empty();
    if (!said) {
      std::u16string completeness = Completeness(file, words);
      state = state.empty() ? std::move(completeness)
                            : FillIn(Of(words, Word::Then), {state, completeness});
    }
    if (facts.Joined) state = FillIn(Of(words, Word::Then), {state, JoinedFrom(facts, words)});
  }
  if (file.ConversionFailed) {
    state = FillIn(Of(words, Word::NotConverted),
                   {state, util::DecimalText(file.ConversionError), Reason(file.ConversionError)});
  }
  return state;
}

}  // namespace orvanta::session
