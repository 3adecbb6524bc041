#pragma once  // What the capture makes of an exchange: is its body media, and which file gets it.

// Every message stage (HTTP/1.1, and the ones plugged in) hands its exchanges here, so the
// judging of a response and the writing of its body are written once: the media recognition on
// the header block and the body's first decoded bytes (waiting for more while a test asks for
// them), the file a captured body starts, the file of a resource's earlier range pieces that a
// later piece joins, and the body bytes at their place in that file.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/CaptureOptions.h"
#include "capture/CaptureReport.h"
#include "capture/ConnectionPrograms.h"
#include "capture/Connections.h"
#include "capture/StreamClassifier.h"
#include "capture/TcpStream.h"
#include "capture/files/CaptureFiles.h"
#include "http/Exchange.h"
#include "platform/TickSource.h"

namespace orvanta::capture {

/// The wall-clock time of the capture (microseconds since 1970, UTC) that files and facts take:
/// a replay's packet times, else the system's clock read once per capture and moved on with
/// the ticks.
class WallClock {
 public:
  explicit WallClock(platform::TickSource& ticks) : ticks_(ticks) {}
  /// Reads the system's clock for a new capture and forgets any packet time.
  void Restart();
  /// In a replay: the capture time of the datagrams handed on from now.
  void SetPacketTime(std::int64_t unix_us) { packet_time_us_ = unix_us; }
  /// The packet time set, -1 for none (the wall clock).
  [[nodiscard]] std::int64_t PacketTime() const { return packet_time_us_; }
  [[nodiscard]] std::int64_t NowUs(std::uint32_t now_ms) const;
  [[nodiscard]] std::int64_t NowUs() const { return NowUs(ticks_.NowMs()); }

 private:
  platform::TickSource& ticks_;
  std::int64_t packet_time_us_ = -1;  // -1: the wall clock
  std::int64_t wall_anchor_us_ = 0;   // the wall clock at tick_anchor_
  std::uint32_t tick_anchor_ = 0;
};

/// The capture file kind of a recognised stream or body.
[[nodiscard]] CaptureKind KindOf(StreamKind kind, std::u16string_view extension);
/// Starts the file of the direction of `stream` (its kind and extension, the connection's ends
/// from the record; the receiving side is the client): the direction captures from then on,
/// with the file, or without one when none can be named. The file takes the program of the
/// record's lookup from `programs` (nullptr: none).
FileNumber StartFileOf(CaptureFiles& files, TcpStream& stream, std::u16string_view extension,
                       CaptureKind kind, ConnectionPrograms* programs);

/// Body bytes a later response of a connection is judged on first: what the classic tests read
/// (a "$"-framed ASF header: 12 framing bytes and a 16-byte GUID). Most bodies are decided on
/// them.
inline constexpr std::size_t kQuickJudgedBytes = 28;
/// Body bytes it is judged on while a test waits for more: what the ordered tests read of a body
/// start at most (the third MPEG-TS sync byte at 376, an XML declaration before a manifest's
/// root element), unless the body is shorter.
inline constexpr std::size_t kJudgedBodyBytes = 512;

/// A captured body the stop decodes to its media: chunked, or compressed, as it came.
struct CodedBody {
  std::u16string Path;
  bool Chunked = false;
  http::ContentCoding Coding = http::ContentCoding::None;
};

class ExchangeCapture {
 public:
  /// The options, files, clock and programs (nullptr: none) must outlive this object.
  ExchangeCapture(const CaptureOptions& options, CaptureFiles& files, const WallClock& clock,
                  ConnectionPrograms* programs = nullptr);
  /// Forgets the resources, bodies and counts of the capture before.
  void Prepare();

  /// Judges a response of the connection whose response direction is `stream`; `x` is the
  /// state of the exchange (a free one: the state of an exchange before is over). A captured
  /// body's file becomes the direction's file (the file of a body before it is closed). Drop:
  /// nothing follows a body that runs to the connection's end and is not captured.
  http::Judgement Judge(ExchangeState& x, TcpStream& stream, const http::ResponseView& r);
  /// A captured body's bytes (for a whole connection: of the connection from the status line).
  void Body(const ExchangeState& x, std::uint64_t offset, std::span<const std::uint8_t> bytes);
  /// The end of a captured body: its expected size, when its framing names it only at the end.
  void BodyEnd(ExchangeState& x, std::uint64_t offset, http::BodyEnd how);
  /// The response direction's framing was lost: counted (unless `count` is false: a further
  /// exchange of a connection counted already), and the body being written is marked.
  void FramingLost(ExchangeState& x, bool count = true);

  /// Connections whose framing was lost since Prepare.
  [[nodiscard]] std::uint64_t FramingLostCount() const { return framing_lost_; }
  /// The chunked and compressed bodies captured since Prepare, in the order their files started.
  [[nodiscard]] std::vector<CodedBody> TakeCodedBodies() { return std::move(coded_bodies_); }

 private:
  /// The judging by the ordered tests; `prefix` receives the body's first decoded bytes.
  struct Judged;
  Judged Recognise(const http::ResponseView& r);
  /// The body's first bytes that are held, unframed (into `plain`, or a buffer of this object's)
  /// and decoded (into `decoded`); whether they are all of it, or cannot be decoded.
  struct BodyPrefix {
    std::span<const std::uint8_t> bytes;
    bool whole = false;
    bool undecodable = false;
  };
  BodyPrefix FirstBodyBytes(const http::ResponseView& r, bool coded,
                            std::span<std::uint8_t, kJudgedBodyBytes> plain,
                            std::span<std::uint8_t, kJudgedBodyBytes> decoded);
  /// Starts the file of the body after the header block `h`.
  void StartBodyFile(ExchangeState& x, TcpStream& stream, const Classification& c,
                     const http::ResponseHeader& h, std::string url);
  /// A 206 piece of a resource whose pieces are captured already joins that file at its
  /// offset; false when no captured resource matches.
  bool JoinRangePiece(ExchangeState& x, TcpStream& stream, const http::ResponseHeader& h,
                      const std::string& url);
  /// The started file's HTTP version and stream id, from the response.
  void NoteExchange(const ExchangeState& x, const http::ResponseView& r);
  /// The whole-connection kinds: the file holds the connection from the status line on.
  void StartWholeFile(ExchangeState& x, TcpStream& stream, const Classification& c);

  /// The resources whose 206 pieces were captured: the request's Host and path, the total
  /// length and the validators, and the file the pieces go to.
  struct RangeResource {
    std::string Url;
    std::int64_t Total = -1;
    http::FieldText<96> ETag;
    http::FieldText<64> LastModified;
    FileNumber File = 0;
  };

  const CaptureOptions& options_;
  CaptureFiles& files_;
  const WallClock& clock_;
  ConnectionPrograms* programs_;
  std::uint64_t framing_lost_ = 0;
  std::vector<CodedBody> coded_bodies_;
  std::vector<RangeResource> range_resources_;
  // The header block and the decoded first body bytes of a chunked or compressed response,
  // for the classifier (allocated once).
  std::unique_ptr<std::array<std::uint8_t, kFirstDataSize>> judged_;
  std::unique_ptr<std::array<std::uint8_t, kFirstDataSize>> dechunked_;
};

}  // namespace orvanta::capture
