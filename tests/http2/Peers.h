#pragma once  // Real HTTP/2 conversations for the tests: a libnghttp2 client and server talking in
              // memory.

// A Plan says what the client asks and how the server answers; Converse runs both sessions
// against each other until neither has anything to send, and keeps every byte each one sent
// (in the order they went, one frame a chunk), where each frame lies, and what each peer
// received: the requests as the server decoded them, and responses, pushes, trailers, bodies
// and stream ends as the client did. That received view is what the stage must also report.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http2/Connection.h"

namespace orvanta::http2::test {

using Bytes = std::vector<std::uint8_t>;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int Status = 200;
  Fields Headers;  // after :status
  Bytes Body;
  Fields Trailers;
  int Informational = 0;  // a 1xx block sent before the response (e.g. 103)
  /// The server resets the stream with this code after ResetAfter body bytes (0: no reset).
  std::uint32_t ResetCode = 0;
  std::size_t ResetAfter = 0;
  std::vector<std::string> Pushes;  // paths promised on this stream (their answers by path)
};

struct Ask {
  std::string Path;
  std::string Method = "GET";
  Fields Headers;  // after the pseudo-header fields
  /// The client cancels (RST_STREAM CANCEL) once this many body bytes came (0: never).
  std::size_t CancelAfter = 0;
  /// Sent only once this many streams have closed at the client (0: at the start).
  std::size_t After = 0;
};

struct Plan {
  std::vector<Ask> Asks;
  /// By path; by path, a space and the Range value for a request with that Range.
  std::map<std::string, Answer> Answers;
  std::string Authority = "media.test";
  std::string Scheme = "https";          // of every request and promise
  std::size_t FrameSize = 0;             // DATA payload per frame; 0: as large as allowed
  std::size_t Padding = 0;               // bytes of padding on every DATA, HEADERS and PUSH_PROMISE
  std::uint32_t ClientTableSize = 4096;  // the client's SETTINGS_HEADER_TABLE_SIZE
  std::uint32_t ServerTableSize = 4096;
  std::uint32_t EncoderTableMax = 4096;  // the largest table each side's encoder uses
  std::uint32_t ClientMaxFrame = 16384;  // the client's SETTINGS_MAX_FRAME_SIZE
  std::uint32_t WindowSize = 65535;      // both sides' SETTINGS_INITIAL_WINDOW_SIZE
  /// The server answers streams up to this id and then sends GOAWAY with it (0: never).
  std::uint32_t GoAwayLast = 0;
  /// After this many streams closed, the client asks for a new header table size.
  std::size_t NewTableAfter = 0;
  std::uint32_t NewTableSize = 4096;
  /// The first ask is the HTTP/1.1 request of an h2c upgrade: stream 1, answered first.
  bool Upgrade = false;
};

struct Chunk {
  Side From = Side::Client;
  Bytes Data;
};

struct FrameMark {
  std::uint64_t Offset = 0;  // of the frame header in its direction's bytes
  std::uint8_t Type = 0;
  std::uint8_t Flags = 0;
  std::uint32_t Stream = 0;
  std::uint32_t Length = 0;
};

/// One stream as the peers received it.
struct PeerStream {
  Fields Request;  // as the server decoded it (a push: as the client got it promised)
  bool Pushed = false;
  std::uint32_t Parent = 0;
  bool Answered = false;  // a final response header reached the client
  Fields Response;
  Fields Trailers;
  Bytes Body;
  bool EndStream = false;       // the client received END_STREAM
  std::uint32_t ResetCode = 0;  // a RST_STREAM's code
  bool ResetSeen = false;
  Side ResetBy = Side::Server;
};

struct Conversation {
  std::vector<Chunk> Chunks;
  Bytes Sent[2];                     // all bytes of each side
  std::vector<FrameMark> Frames[2];  // each side's frames in order
  std::map<std::uint32_t, PeerStream> Streams;
  std::uint32_t GoAwayLast = 0x7fffffff;  // the last id of the server's GOAWAY, if any
  std::string UpgradeSettings;            // the HTTP2-Settings value (Plan::Upgrade)
  std::uint32_t UpgradeStream = 0;
};

/// Runs the plan. Failures of libnghttp2 are test failures (ADD_FAILURE) and end the run.
Conversation Converse(const Plan& plan);

/// `n` bytes of a body that differs at every offset and from body to body (`seed`).
Bytes BodyBytes(std::size_t n, std::uint32_t seed);

}  // namespace orvanta::http2::test
