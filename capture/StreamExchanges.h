#pragma once  // The exchanges of a connection whose streams carry one each (HTTP/2, HTTP/3): the
              // stage's stream events in, the capture's exchanges out.

// A stream stage (http2::Connection, http3::Connection) reports each stream as a request, a
// response header block, the body in order and an end (http2::StreamEvents). This turns them
// into the exchanges every message stage hands on (http::ExchangeSink), so a response of a
// stream is judged exactly as an HTTP/1.1 one: its header block becomes HTTP/1.1 header text in
// a look-ahead buffer, which the receiver reads with the one header reader, and the body's
// first bytes are held behind it while the judgement says Wait:
//
//   OnRequest(stream 5, :scheme :authority :path)   the request's facts kept for the judging
//   OnResponse(stream 5, :status 200 ...)           "HTTP/1.1 200\r\n...\r\n" lent a buffer
//   OnBody(stream 5, 0, 1400 bytes)                 held behind it; judged: Capture
//     -> ExchangeSink::OnBody(5, 0, the held bytes); the buffer goes back
//   OnBody(stream 5, 1400, ...)                     -> ExchangeSink::OnBody(5, 1400, ...)
//   OnStreamEnd(stream 5, Complete)                 -> ExchangeSink::OnBodyEnd(5, ..., Complete)
//
// Each exchange's id is its stream id. A stream costs a small record while open (found through
// the slot's User field, no look-up); a look-ahead buffer only while its response is judged.
// Once no stream is open, at most a few records are kept.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/Exchange.h"
#include "http2/Connection.h"

namespace orvanta::capture {

class StreamExchanges final : public http2::StreamEvents {
 public:
  /// Exchanges go to `out`, buffers come from `buffers` (both must outlive this object);
  /// `version` is what the exchanges' facts name ("2", "3").
  StreamExchanges(http::ExchangeSink& out, http::LookAheadSource& buffers,
                  std::string_view version);
  /// Gives back the buffers of responses still being judged.
  ~StreamExchanges();
  StreamExchanges(const StreamExchanges&) = delete;
  StreamExchanges& operator=(const StreamExchanges&) = delete;

  // http2::StreamEvents
  void OnRequest(http2::StreamSlot& stream, const http2::HeaderBlock& request,
                 const http2::RequestInfo& info) override;
  void OnResponse(http2::StreamSlot& stream, const http2::HeaderBlock& response) override;
  void OnBody(http2::StreamSlot& stream, std::uint64_t offset,
              std::span<const std::uint8_t> bytes) override;
  void OnBodyHole(http2::StreamSlot& stream, std::uint64_t offset, std::uint64_t length) override;
  void OnTrailers(http2::StreamSlot& stream, const http2::HeaderBlock& trailers) override;
  void OnStreamEnd(http2::StreamSlot& stream, const http2::StreamEnd& end) override;
  void OnFault(http2::Side side, http2::DirectionFault fault, std::uint64_t offset) override;

  /// Streams with a record, and those whose response is being judged (each holding a buffer).
  [[nodiscard]] std::size_t Open() const { return records_.size() - free_.size(); }
  [[nodiscard]] std::size_t Judging() const { return judging_; }
  /// Heap bytes held.
  [[nodiscard]] std::size_t Footprint() const;

  /// The most of a request's :scheme, :authority and :path kept (a longer one is cut).
  static constexpr std::size_t kMaxScheme = 16;
  static constexpr std::size_t kMaxAuthority = 256;
  static constexpr std::size_t kMaxPath = 4096;

 private:
  enum class Phase : std::uint8_t {
    Asked,     // the request is known, no response yet
    Judging,   // the response's header text and the body's first bytes are held
    Captured,  // the body goes to the receiver at its own offsets
    Whole,     // the header text and the body go to the receiver as one stream
    Passed,    // nothing more of the stream is wanted
  };
  struct Record {
    Phase State = Phase::Asked;
    bool Requested = false;  // the request's fields were decoded
    bool Head = false;
    http::BodyFraming Framing = http::BodyFraming::None;
    std::uint8_t* Held = nullptr;  // while Judging
    std::uint32_t HeldLength = 0;  // the header text and the body bytes behind it
    std::uint32_t HeaderLength = 0;
    std::uint16_t SchemeLength = 0;
    std::uint16_t AuthorityLength = 0;
    std::string Request;  // scheme, authority and path one after another
  };

  /// The stream's record; nullptr when it has none (passed over, or the stage stopped).
  Record* RecordOf(const http2::StreamSlot& stream);
  /// Judges the held response: `ended` no more of its body comes, `full` no more can be held.
  void Judge(const http2::StreamSlot& stream, Record& r, bool ended, bool full);
  /// Body bytes of a judged stream to the receiver (nothing unless it takes them).
  void Deliver(const http2::StreamSlot& stream, const Record& r, std::uint64_t offset,
               std::span<const std::uint8_t> bytes);
  void ReturnHeld(Record& r);
  void Free(http2::StreamSlot& stream, Record& r);

  http::ExchangeSink& out_;
  http::LookAheadSource& buffers_;
  std::string_view version_;
  std::vector<Record> records_;
  std::vector<std::uint32_t> free_;  // room for every record
  std::size_t judging_ = 0;
  bool judged_ = false;   // a response of the connection was judged
  bool stopped_ = false;  // the server's framing was lost, or the receiver dropped the direction
};

}  // namespace orvanta::capture
