#pragma once  // What a capture knows about its files: written ranges, ends, drops, failures.

// The engine keeps one CaptureFileFacts per capture file it names (in the order they start)
// and the capture's CaptureTotals. StreamCapturer::Report() hands them out after the stop,
// StreamCapturer::Snapshot() a copy during a capture. All offsets are file offsets (the byte
// at 0 is the file's first byte), and ranges are half-open: [Start, End).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AddressText.h"
#include "platform/ProgramReason.h"
#include "platform/SocketOwners.h"
#include "util/MissingSegment.h"

namespace orvanta::capture {

/// The bytes [Start, End) of a file.
struct ByteRange {
  std::uint64_t Start = 0;
  std::uint64_t End = 0;
  bool operator==(const ByteRange&) const = default;
};

/// The kinds of capture file, as the report names them.
/// Media: a plain body of any other recognised type (MP4, WebM, MPEG-TS, audio, ...); the
/// file's extension names it.
enum class CaptureKind : std::uint8_t { Flv, Swf, Wmv, WmvStream, MmsHttp, Rtsp, Media };
/// "flv", "swf", "wmv", "wmv-stream", "mms-http", "rtsp" or "media".
[[nodiscard]] std::string_view KindName(CaptureKind kind);

/// One end of the connection: the IPv4 address as the header bytes stand (network order; 0 for
/// IPv6, whose address is Address6) and the port in host order.
struct Endpoint {
  std::uint32_t Address = 0;  // IPv4, network order
  std::uint16_t Port = 0;
  bool Ipv6 = false;  // Address6 holds the address
  platform::Ipv6Address Address6{};
  bool operator==(const Endpoint&) const = default;
};
/// "a.b.c.d:port", "[2001:db8::2]:port" for IPv6.
[[nodiscard]] std::string EndpointText(const Endpoint& endpoint);

/// Where the expected size of a file comes from.
enum class ExpectedFrom : std::uint8_t {
  Unknown,        // ExpectedSize is -1
  ContentLength,  // the HTTP response's Content-Length (a plain FLV, SWF or WMV body)
  Fin,            // the end of the sender's data, from its FIN (the file's part of it)
  Framing,        // the end of the body's own framing (a chunked body's last chunk)
};

/// The first write of a file that failed, and why.
enum class WriteFailure : std::uint8_t {
  None,
  DiskFull,     // no space left on the device
  IoError,      // the device reported an error
  FileRemoved,  // the file was removed (or cut short) by someone else during the capture
  OpenFailed,   // the file could not be opened (the folder removed, permissions, ...)
};

/// The sorted written ranges of a file, bounded: ranges that overlap or touch are joined, and
/// when more than kMaxRanges disjoint ranges would be kept, the shortest written range between
/// two gaps is forgotten, so that it and the gaps around it count as one missing range. The set
/// thus never claims a byte written that was not; ForgottenBytes says how many written bytes
/// count as missing for that reason.
class WrittenRanges {
 public:
  static constexpr std::size_t kMaxRanges = 64;

  /// Notes [start, end) as written; nothing for an empty range.
  void Add(std::uint64_t start, std::uint64_t end);
  /// Forgets every range (the file was removed: nothing written is there any more); End stays.
  void Clear();

  [[nodiscard]] const std::vector<ByteRange>& Ranges() const { return ranges_; }
  /// One past the highest byte ever written, 0 when none (kept when ranges are forgotten).
  [[nodiscard]] std::uint64_t End() const { return end_; }
  /// One past the highest range kept, 0 when none.
  [[nodiscard]] std::uint64_t HighestRange() const {
    return ranges_.empty() ? 0 : ranges_.back().End;
  }
  /// Bytes in the ranges.
  [[nodiscard]] std::uint64_t Bytes() const { return bytes_; }
  [[nodiscard]] std::uint64_t ForgottenBytes() const { return forgotten_; }

 private:
  std::vector<ByteRange> ranges_;  // sorted, disjoint, never touching
  std::uint64_t end_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t forgotten_ = 0;
};

/// Where the lookup of a file's local program stands.
enum class ProgramLookup : std::uint8_t {
  NotMade,   // no lookup was made for the connection, or none answered by the stop
  Answered,  // FileProgram::Reason is its answer
  Replay,    // a replayed capture: no process of this computer made the connection
};

/// The local program that made a file's connection, as far as the capture learnt it.
struct FileProgram {
  ProgramLookup Lookup = ProgramLookup::NotMade;
  platform::ProgramReason Reason = platform::ProgramReason::Failed;  // when Answered
  /// Found: every field. Not permitted: User only (the socket's owner). Otherwise empty.
  platform::ProcessFacts Process;

  [[nodiscard]] bool Found() const {
    return Lookup == ProgramLookup::Answered && Reason == platform::ProgramReason::Found;
  }
  /// Why there is none, in the report's words: platform::ProgramReasonText's ("exited", "not
  /// permitted", ...), "replay", or "not looked up"; empty when Found.
  [[nodiscard]] std::string_view ReasonText() const;
};

/// The TLS connection a file's bytes were decrypted from; every field empty for a plain one.
struct FileTls {
  std::string Version;     // "1.2", "1.3"
  std::string Cipher;      // the IANA name, "TLS_AES_128_GCM_SHA256"
  std::string ServerName;  // the ClientHello's server_name; empty when it sent none
};

/// The QUIC connection a file's bytes came over (HTTP/3); every field empty for another one.
struct FileQuic {
  std::string Version;  // "1", "2"
  std::string Cipher;   // the IANA name of its TLS 1.3 suite
};

/// The facts of one capture file.
struct CaptureFileFacts {
  /// The path as listed in AllFiles (the stream kinds are converted in place at the stop; the
  /// facts describe the capture before conversion).
  std::u16string Path;
  CaptureKind Kind = CaptureKind::Flv;
  /// The receiving side (the destination of the captured direction) and the sending side.
  Endpoint Client;
  Endpoint Server;
  /// Wall-clock microseconds since 1970-01-01 UTC: the segment that started the file and the
  /// latest segment of its stream (in a replay, the packets' capture times).
  std::int64_t FirstSeenUs = 0;
  std::int64_t LastSeenUs = 0;
  /// The bytes written to the file so far (flushed to it; held-back appends count once
  /// written). Size is one past the highest byte written.
  WrittenRanges Written;
  /// The size the file should reach, -1 when unknown, and where that comes from.
  std::int64_t ExpectedSize = -1;
  ExpectedFrom ExpectedSource = ExpectedFrom::Unknown;
  /// Segments dropped for starting more than kMaxWriteAhead past the file's end, and their bytes.
  std::uint64_t DroppedSegments = 0;
  std::uint64_t DroppedBytes = 0;
  /// The first write failure (None when every write succeeded), its system error code and the
  /// bytes the file held when it happened.
  WriteFailure Failure = WriteFailure::None;
  int FailureError = 0;
  std::uint64_t FailureAfterBytes = 0;
  /// Named and not made yet: the file's first write, by a writer thread or directly, creates it,
  /// and fails when a file of its name is there (ClaimedByAnother).
  bool Unmade = false;
  /// The request this file answers, "http://host/path" (empty when it was not seen).
  std::string Url;
  /// The HTTP framing of the file's connection was lost while this file was written (a body
  /// shorter than its Content-Length at the connection's end, bytes where a header block must
  /// start that are not one, reordering beyond what is followed): nothing after it was written.
  bool FramingLost = false;
  /// The response's fields that frame or place its body could not be believed (two
  /// Content-Length values that disagree, a Content-Range that cannot be read): its words,
  /// http::FramingProblemText's; empty when they could. The file is never complete then, and a
  /// range piece of it is neither written nor joined.
  std::string FramingInvalid;
  /// Bytes of range pieces that overlap bytes written before and differ from them: the bytes
  /// written first are kept. A file with any is not complete.
  std::uint64_t ConflictingBytes = 0;
  /// A chunked or compressed body that did not decode to its end at the stop: the file holds
  /// the media bytes decoded before the damage (the ranges describe the body as captured).
  bool BodyDamaged = false;
  /// The sender closed its direction (FIN); the connection was reset (RST, either side).
  bool SenderFinished = false;
  bool Reset = false;
  /// The response's media type (lower case, parameters cut off), empty when it named none.
  std::string ContentType;

  // The connection's protocols and its program, as the engine's stages learn them.
  FileTls Tls;
  FileQuic Quic;
  /// The HTTP version of the exchange: "1.0", "1.1", "2" or "3"; empty when the file is no
  /// HTTP exchange (an RTSP session) or the version is not known.
  std::string HttpVersion;
  /// The exchange's stream id on an HTTP/2 or HTTP/3 connection; -1 for the others.
  std::int64_t StreamId = -1;
  FileProgram Program;

  // The join of segmented streams at the stop (HLS, DASH).
  /// A file the stop joined from the captured segments of one media playlist or representation
  /// (Url is then the playlist's or manifest's, TrackId the representation's id for DASH); its
  /// ranges are the bytes joined.
  bool Joined = false;
  std::string TrackId;
  /// What the DASH representation carries as its manifest says ("video", "audio", "text", ...;
  /// lower case), empty when the manifest does not say and for HLS.
  std::string TrackContent;
  /// Entries of the playlist written into the joined file (initialisation segments included).
  std::uint32_t SegmentsJoined = 0;
  /// The entries of the playlist that the joined file lacks (never captured, or captured in
  /// part: then the range of the resource that is missing). A joined file with any is incomplete.
  std::vector<util::MissingSegment> MissingSegments;
  /// A segment removed after it was joined: the joined file that holds its bytes.
  std::u16string JoinedInto;

  [[nodiscard]] std::uint64_t Size() const { return Written.End(); }
  /// KindName, but for Media the file's extension without its dot ("mp4", "webm", ...).
  [[nodiscard]] std::string KindText() const;
  /// The ranges not written within [0, max(Size, ExpectedSize)): the holes, and the missing
  /// tail when the expected size is known and not reached.
  [[nodiscard]] std::vector<ByteRange> Missing() const;
  /// Bytes in Missing().
  [[nodiscard]] std::uint64_t MissingBytes() const;
  /// Nothing missing (no missing segment either, for a joined file), no write failure, framing
  /// believed and no conflicting bytes. (A file whose expected size is unknown is complete when
  /// it has no holes.)
  [[nodiscard]] bool Complete() const;
  /// The failure's cause, once, for a summary: "disk full after 1,048,576 bytes", "I/O error
  /// after N bytes", "file removed after N bytes", "cannot open the file after N bytes";
  /// empty when none.
  [[nodiscard]] std::string FailureText() const;

  /// Notes [offset, offset + count) as written.
  void NoteWritten(std::uint64_t offset, std::uint64_t count) {
    Written.Add(offset, offset + count);
  }
  /// The capture's first write of the file found a file of the name there: that file is
  /// another program's, and the capture never writes, converts or deletes it.
  [[nodiscard]] bool ClaimedByAnother() const;
  /// Notes a failed write (or open) with the system's error code; only the first one counts.
  void NoteFailure(WriteFailure failure, int error);
  /// Notes that the file is no longer there (or shorter than written): everything written so
  /// far counts as missing.
  void NoteRemoved();
};

/// The totals of one capture.
struct CaptureTotals {
  /// Datagrams handed to the engine.
  std::uint64_t Datagrams = 0;
  /// Capture files named (the entries of CaptureReport::Files).
  std::uint64_t Files = 0;
  /// Files that are not Complete(), and the segments dropped beyond the write window over all.
  std::uint64_t IncompleteFiles = 0;
  std::uint64_t DroppedSegments = 0;
  std::uint64_t DroppedBytes = 0;
  /// Datagrams the packet source reports it dropped (the kernel's counters at the stop of a
  /// live capture); 0 when the source has none.
  std::uint64_t KernelDrops = 0;
  /// IPv6 datagrams handed to the engine, and those of them it ignored (not TCP, a fragment,
  /// a jumbogram, headers past the end), plus the IPv6 frames the packet source dropped
  /// before (StreamCapturer::NoteSourceIpv6): the latter count in both.
  std::uint64_t Ipv6Datagrams = 0;
  std::uint64_t Ipv6Ignored = 0;
  /// HTTP connections whose framing was lost (see CaptureFileFacts::FramingLost): what followed
  /// on them was not followed.
  std::uint64_t FramingLost = 0;
  /// Of them, responses whose header block ran on past the longest followed (64 KiB).
  std::uint64_t HeaderTooLarge = 0;
  /// Times a connection waiting in the middle of a header block (or for its first bytes to be
  /// recognised) was refused a look-ahead buffer because the capture's budget for them
  /// (capture::LookAheads::kBudgetBytes) was spent: that response was not followed.
  std::uint64_t LookAheadsRefused = 0;
  /// Streams and bodies recognised for capture that no file name could be had for (every
  /// number of the extension taken, or a save folder path too long): captured without a file.
  std::uint64_t UnnamedFiles = 0;
  /// TLS connections whose keys never came (each listed in CaptureReport::Encrypted while
  /// there is room).
  std::uint64_t EncryptedWithoutKey = 0;
  /// Lines of the key logs (and of a pcapng's secrets blocks) skipped as malformed.
  std::uint64_t KeyLogMalformedLines = 0;
  /// Connections followed no further because their program is not among those to record, and
  /// because, while only some programs are recorded, no program could be named for them
  /// (exited, not permitted, busy, failed, or no answer by the stop).
  std::uint64_t NotRecordedOtherProgram = 0;
  std::uint64_t NotRecordedProgramUnknown = 0;
};

/// A TLS connection whose content did not come out.
struct EncryptedConnection {
  Endpoint Client;
  Endpoint Server;
  std::string ServerName;   // the ClientHello's server_name; empty when it sent none
  std::uint64_t Bytes = 0;  // the ciphertext seen, both directions
  /// Why, in tls::StateReason's words: "no key in the key log", "TLS version or cipher suite
  /// not decrypted", "not a readable TLS stream".
  std::string Reason;
};

/// Everything a capture knows about its files.
struct CaptureReport {
  /// The most EncryptedConnection entries kept; the totals count every connection.
  static constexpr std::size_t kMaxEncryptedListed = 4096;

  std::deque<CaptureFileFacts> Files;  // in the order the files started
  CaptureTotals Totals;
  std::vector<EncryptedConnection> Encrypted;  // in the order they ended; kMaxEncryptedListed
};

/// A system error code of a failed write classified: no space on the device is DiskFull, no
/// such file FileRemoved, anything else IoError.
[[nodiscard]] WriteFailure FailureOfError(int error);

/// `n` with a comma between groups of three digits ("1,048,576").
[[nodiscard]] std::string GroupedDecimal(std::uint64_t n);

}  // namespace orvanta::capture
