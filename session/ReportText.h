#pragma once  // What each capture file came to after the stop, and its state text: the rules of
              // the report written once, in words that each view supplies (the CLI's English,
              // the GUI's language file).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureReport.h"
#include "convert/ConversionDriver.h"

namespace orvanta::session {

/// What became of a capture file after the stop.
enum class FileOutcome : std::uint8_t {
  Kept,          // on disk (the stream kinds converted in place)
  DeletedSmall,  // deleted by the clean-up of small files
  NoMedia,       // a stream capture whose conversion yielded no media, removed
  NeverWritten,  // nothing of it ever reached the disk
  Gone,          // no longer there, for none of those reasons (removed by someone else)
  Joined,        // a segment removed after its bytes were joined into a stream's file
};
/// "kept", "deleted-small", "no-media", "never-written", "gone" or "joined".
[[nodiscard]] std::string_view OutcomeName(FileOutcome outcome);

/// What became of a file: Kept when `size_on_disk` is at least 0; otherwise Joined when the
/// facts name the file it was joined into, NoMedia when the conversion said so, NeverWritten
/// when nothing was written, DeletedSmall when the clean-up of small files was on, Gone else.
[[nodiscard]] FileOutcome OutcomeOf(const capture::CaptureFileFacts& facts,
                                    std::int64_t size_on_disk, bool no_media, bool delete_small);

/// One capture file after the stop: its facts and what the stop learnt of it.
struct StoppedFile {
  const capture::CaptureFileFacts* Facts = nullptr;  // never null
  FileOutcome Outcome = FileOutcome::Kept;
  std::int64_t SizeOnDisk = -1;  // after the conversion and clean-up; -1 when not there
  /// For the stream kinds: whether the conversion at the stop failed (the capture was kept as
  /// captured), and its result (a system error code or the converter's own).
  bool ConversionFailed = false;
  std::int32_t ConversionError = 0;
  /// For a chunked or compressed body: how its decoding at the stop ended (Decoded when the
  /// file has none), the media bytes it gave, and the system error when it could not run.
  convert::BodyOutcome Body = convert::BodyOutcome::Decoded;
  std::uint64_t BodyDecodedSize = 0;
  std::int32_t BodyError = 0;
  /// Why the decoding stopped before the body's end (None when it did not).
  convert::BodyDamage BodyDamage = convert::BodyDamage::None;
};

/// The size of the file at a path in bytes, -1 when there is none.
using SizeOf = std::function<std::int64_t(std::u16string_view path)>;

/// The files of a stopped capture in the report's order, each with what became of it: its size
/// as `size_of` finds it now, its conversion (by path among `conversions`) and its body's
/// decoding (among `bodies`); `delete_small` is the capture's clean-up switch. The rows point
/// into `report`, which must outlive them.
[[nodiscard]] std::vector<StoppedFile> StoppedFiles(
    const capture::CaptureReport& report, std::span<const convert::ConvertedFile> conversions,
    std::span<const convert::DecodedBody> bodies, bool delete_small, const SizeOf& size_of);

/// Files whose facts are not Complete() among `files`: the one count of incomplete files.
[[nodiscard]] std::uint64_t IncompleteCount(std::span<const StoppedFile> files);

/// The words of the state texts, one text per word. The marks each word's text may use are
/// given beside it ("%1", "%2", "%3": FillIn); a text may leave any of them out or reorder them.
enum class Word : std::uint8_t {
  Complete,           // complete
  Incomplete,         // incomplete: %1 (the causes and what is missing)
  MissingRanges,      // %1 bytes missing in %2 ranges
  MissingOneRange,    // %1 bytes missing in 1 range
  OneByteMissing,     // 1 byte missing in 1 range
  DiskFull,           // disk full after %1 bytes
  IoError,            // I/O error after %1 bytes
  FileRemoved,        // file removed after %1 bytes
  OpenFailed,         // cannot open the file after %1 bytes
  NoMedia,            // no media (removed)
  DeletedSmall,       // deleted (%1 KB or smaller)
  NotOnDisk,          // no longer on disk
  NotConverted,       // %1; not converted (error %2): %1 the state, %3 the system's reason
  JoinedInto,         // joined into %1 (the joined file's name)
  JoinedFrom,         // joined from %1 segments of %2 (the playlist's URL)
  JoinedVideoFrom,    // video joined from %1 segments of %2
  JoinedAudioFrom,    // audio joined from %1 segments of %2
  SegmentsMissing,    // %1 segments missing
  OneSegmentMissing,  // 1 segment missing
  Dropped,            // %1 segments (%2 bytes) dropped beyond the write window
  OneDropped,         // 1 segment (%2 bytes) dropped beyond the write window
  NeverWritten,       // never written
  CreateFailed,       // cannot create the file: %1 (the system's reason)
  BodyDamaged,        // body damaged after %1 decoded bytes
  BodyNotDecoded,     // body not decoded: %1 (the system's reason)
  DecodedLimit,       // decoding stopped at its bound after %1 decoded bytes
  FramingLost,        // HTTP framing lost
  FramingInvalid,     // HTTP framing invalid: %1 (what cannot be believed)
  ConflictingBytes,   // %1 bytes conflict with an earlier piece (the first kept)
  Parts,              // %1; %2: two parts of one list
  Then,               // %1, %2: a state and what follows it
};
inline constexpr std::size_t kWordCount = static_cast<std::size_t>(Word::Then) + 1;
/// One text per word, in the order of Word.
using Words = std::array<std::u16string, kWordCount>;

/// `text` with "%1" ... "%9" replaced by the arguments in that order; a mark without an
/// argument, and every other "%", stay as they are.
[[nodiscard]] std::u16string FillIn(std::u16string_view text,
                                    std::initializer_list<std::u16string_view> arguments);

/// The cause of the file's first write failure, "disk full after 1,048,576 bytes" (for a file
/// never made, "cannot create the file: " and the system's reason); empty when none.
[[nodiscard]] std::u16string FailureText(const capture::CaptureFileFacts& facts,
                                         const Words& words);

/// A file's state after the stop, first what became of it and the cause of what went wrong,
/// so that a text cut off at its end still says it:
/// - NoMedia: "no media (removed)"; Joined: "joined into V5.ts"; nothing else follows;
/// - otherwise "complete", or "incomplete: " with the causes first (the write failure, the
///   body's decoding, lost framing), then the bytes missing and their ranges and the playlist
///   entries missing, joined as Parts; the segments dropped beyond the write window after
///   that as a part of their own, even when complete;
/// - a file never written for a failure says why and what it lacks, without "incomplete: "
///   ("cannot create the file: Permission denied; 300 bytes missing in 1 range");
/// - DeletedSmall, NeverWritten and Gone put their word first ("deleted (100 KB or smaller)"),
///   followed by the completeness only when the file was not complete;
/// - a joined file then says where it came from ("joined from 5 segments of URL", "video
///   joined from ..." for a DASH video track);
/// - a conversion that failed wraps it all in NotConverted.
/// Numbers are grouped in thousands; `delete_small_kb` is the clean-up's size limit.
[[nodiscard]] std::u16string StateText(const StoppedFile& file, std::uint32_t delete_small_kb,
                                       const Words& words);

}  // namespace orvanta::session
