#pragma once  // The chunk framing of HTTP/1.1 bodies, read as the bytes stream in.

// A chunked body is a run of chunks, each a size line and that many bytes of data, then the
// last chunk (size 0), its trailer lines and an empty line:
//
//   "1f4;ext=v\r\n" <500 bytes of data> "\r\n" ... "0\r\n" "Trailer: x\r\n" "\r\n"
//
// The size is hexadecimal (any number of digits while it fits in 64 bits), blanks may follow
// it, then extensions after ';'; a line ends in CR LF or a bare LF. The decoder holds no bytes:
// it reads one byte of framing at a time and hands chunk data on as runs of the bytes given, so
// the engine (which writes the raw body to its file and frames its messages) and the converter
// at the stop (which writes the data) read a body by the same rules.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvanta::http {

/// Why a body could not be decoded to its end. Every byte decoded before the damage is kept.
enum class BodyDamage : std::uint8_t {
  None,
  CutInChunkSize,     // the body ends inside a chunk-size line (or before one)
  CutInChunkData,     // the body ends inside a chunk's data
  BadChunkSize,       // a chunk-size line without hexadecimal digits, or too long
  ChunkSizeOverflow,  // a chunk size that does not fit in 64 bits
  BadChunkEnd,        // a chunk's data is not followed by CR LF
  CutInStream,        // the compressed stream ends before its end
  CorruptStream,      // the compressed stream is damaged (the decompressor reports a data error)
  OutOfMemory,        // the decompressor could not allocate its state
  DecodedLimit,       // the decoded bytes reached their bound (convert::HttpBodyDecoder)
};

/// A short English description of the damage, for logs and reports.
[[nodiscard]] std::string_view DescribeDamage(BodyDamage damage);

class ChunkDecoder {
 public:
  /// A chunk-size line (with its extensions) longer than this is damage.
  static constexpr std::uint32_t kMaxSizeLine = 4096;

  /// What one call of Next read.
  struct Run {
    std::size_t consumed = 0;  // bytes taken from the front
    bool data = false;         // they are chunk data (else framing)
  };

  /// Reads from the front of `bytes`: a run of chunk data (at most the rest of the chunk), or
  /// the framing up to the next chunk's data, the body's end (Done) or damage (Damage: the
  /// bad byte is not consumed). Nothing more is taken once Done or damaged.
  Run Next(std::span<const std::uint8_t> bytes);
  /// Reads all of `bytes` (or up to the end or the damage, see Next), handing each run of chunk
  /// data to `on_data(std::span<const std::uint8_t>)`; returns the bytes consumed.
  template <typename OnData>
  std::size_t Feed(std::span<const std::uint8_t> bytes, OnData&& on_data) {
    std::size_t at = 0;
    while (at < bytes.size() && !Done() && damage_ == BodyDamage::None) {
      const Run run = Next(bytes.subspan(at));
      if (run.data) on_data(bytes.subspan(at, run.consumed));
      at += run.consumed;
      if (run.consumed == 0) break;
    }
    return at;
  }

  /// Inside a chunk's data: the bytes of it still to come (0 elsewhere).
  [[nodiscard]] std::uint64_t DataLeft() const { return state_ == State::Data ? remaining_ : 0; }
  /// Passes over `n` (at most DataLeft) bytes of chunk data without reading them.
  void SkipData(std::uint64_t n) {
    if (state_ != State::Data) return;
    n = n < remaining_ ? n : remaining_;
    remaining_ -= n;
    if (remaining_ == 0) state_ = State::DataCr;
  }
  /// The last chunk and its trailers were read: the body is over.
  [[nodiscard]] bool Done() const { return state_ == State::Done; }
  /// The trailers are being read: the last chunk was.
  [[nodiscard]] bool InTrailers() const {
    return state_ == State::TrailerStart || state_ == State::TrailerLine ||
           state_ == State::TrailerEndLf;
  }
  /// The damage that stopped the reading, None while there is none.
  [[nodiscard]] BodyDamage Damage() const { return damage_; }
  /// What the body's end right here would mean: None after the last chunk (in its trailers
  /// too), otherwise where it was cut.
  [[nodiscard]] BodyDamage DamageAtEnd() const;

 private:
  enum class State : std::uint8_t {
    SizeDigits,    // the hexadecimal size
    SizeRest,      // blanks and extensions up to the end of the line
    SizeLf,        // after the CR that ends the size line
    Data,          // the chunk's data, remaining_ bytes of it
    DataCr,        // the CR LF after the data
    DataLf,        //
    TrailerStart,  // at the start of a trailer line (an empty one ends the body)
    TrailerLine,   // inside a trailer line
    TrailerEndLf,  // after the CR of the empty line
    Done,
  };
  /// One framing byte; false on damage.
  bool Step(std::uint8_t c);
  bool Fail(BodyDamage damage) {
    damage_ = damage;
    return false;
  }
  void StartSizeLine();
  void EndSizeLine();

  // Sixteen bytes, so that a framer holding one stays within its cache line.
  State state_ = State::SizeDigits;
  bool in_extension_ = false;
  bool has_digits_ = false;
  BodyDamage damage_ = BodyDamage::None;
  std::uint32_t line_length_ = 0;
  /// The size being read on a size line, then the chunk data still to come.
  std::uint64_t remaining_ = 0;
};

/// The data of a chunked body's first chunks as far as `raw` (the raw body from its first
/// byte) holds them, copied to `out` (at most its size); `whole` says the body's last chunk was
/// reached. Returns the count copied; framing that does not read as chunks ends the copy.
std::size_t DechunkPrefix(std::span<const std::uint8_t> raw, std::span<std::uint8_t> out,
                          bool& whole);

}  // namespace orvanta::http
