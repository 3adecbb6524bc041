#pragma once  // What the HTTP/2 stage reported, per stream, and the feeding of conversations to it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "http2/Connection.h"
#include "tests/http2/Peers.h"

namespace orvanta::http2::test {

/// One stream as the stage reported it.
struct StageStream {
  BlockState RequestState = BlockState::Absent;
  Fields Request;
  RequestInfo Info;
  bool Answered = false;
  BlockState ResponseState = BlockState::Absent;
  Fields Response;
  bool HasTrailers = false;
  Fields Trailers;
  Bytes Body;                                                  // holes as zero bytes
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Holes;  // offset, length
  bool Ended = false;
  StreamEnd End;
};

/// Records every event and notes each broken rule of the event order in Problems.
class StageLog final : public StreamEvents {
 public:
  void OnRequest(StreamSlot& stream, const HeaderBlock& request, const RequestInfo& info) override;
  void OnResponse(StreamSlot& stream, const HeaderBlock& response) override;
  void OnBody(StreamSlot& stream, std::uint64_t offset,
              std::span<const std::uint8_t> bytes) override;
  void OnBodyHole(StreamSlot& stream, std::uint64_t offset, std::uint64_t length) override;
  void OnTrailers(StreamSlot& stream, const HeaderBlock& trailers) override;
  void OnStreamEnd(StreamSlot& stream, const StreamEnd& end) override;
  void OnFault(Side side, DirectionFault fault, std::uint64_t offset) override;

  std::map<std::uint32_t, StageStream> Streams;
  struct Fault {
    Side From;
    DirectionFault What;
    std::uint64_t Offset;
  };
  std::vector<Fault> Faults;
  std::vector<std::string> Problems;
  /// Everything reported, as text, for comparing runs.
  [[nodiscard]] std::string Summary() const;

 private:
  StageStream* Live(StreamSlot& stream, const char* event);
};

Fields FieldsOf(const HeaderBlock& block);

/// A range of one side's bytes that the capture lost: fed as OnHole instead of bytes.
struct Hole {
  Side From = Side::Server;
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
};

/// Hands the conversation's chunks to `connection` in their order, each cut into pieces of at
/// most `piece` bytes (0: whole), the holes' bytes as holes, then ends both directions.
void Feed(Connection& connection, const Conversation& c, std::size_t piece,
          const std::vector<Hole>& holes = {});

/// The end the stage should report for a stream the peers saw as `p`, had the stage seen
/// every byte: a reset first, else END_STREAM, else above the GOAWAY's last id, else the
/// connection's end.
StreamEnd ExpectedEnd(std::uint32_t id, const PeerStream& p, const Conversation& c);

/// Compares every stream of the stage with the peers' view (requests, responses, trailers,
/// bodies, ends); each difference is an ADD_FAILURE naming the stream.
void ExpectSameAsPeers(const StageLog& log, const Conversation& c);

}  // namespace orvanta::http2::test
