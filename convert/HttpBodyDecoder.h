#pragma once  // Turns a captured HTTP response body (chunked, gzip- or deflate-coded, as it came
              // off the connection) into the media bytes it carries.

#include <cstdint>
#include <string_view>

#include "convert/ConverterToolkit.h"
#include "http/Chunks.h"
#include "http/HeaderFields.h"

namespace orvanta::convert {

/// The Content-Encoding of a body (None: identity).
using http::ContentCoding;
/// Why a body could not be decoded to its end (every byte decoded before the damage is kept),
/// and its description.
using http::BodyDamage;
using http::DescribeDamage;

/// What one conversion found.
struct BodyDecodeReport {
  BodyDamage Damage = BodyDamage::None;
  /// Media bytes written to the target: with damage, the output is missing from here on.
  std::uint64_t DecodedSize = 0;
  /// With damage, the offset in the captured body where decoding stopped; else where the body
  /// ended: after the last chunk's trailers, or for a body that is not chunked, at the end of
  /// the capture or of the read block in which the compressed stream ended.
  std::uint64_t StoppedAt = 0;
  /// The system error of a read of the source that failed (the decoding stopped there), else
  /// 0.
  std::int32_t ReadError = 0;
  /// Zlib's message for CorruptStream (a static string), else empty.
  std::string_view Detail;
};

/// The converter of one captured body. Chunk framing goes first (http::ChunkDecoder), then the
/// content coding (http::ContentDecoder). Bytes after the last chunk are ignored. The last chunk
/// ends the body: a capture cut inside its trailers is still complete. The source is read in fixed
/// blocks and the memory used does not grow with the body. Unlike the three stream converters it
/// holds its framing and the report of its last run; Convert returns 0 whenever the source was
/// readable (damage goes to the report).
///
/// The decoded bytes are bounded, so that a small compressed body cannot fill the disk: at most
/// kMaxDecodedRatio times the captured bytes read so far (but never less than kMinDecodedBound)
/// and never more than kMaxDecodedBytes in all. Reaching the bound stops the decoding with the
/// damage DecodedLimit; what was decoded until then is kept.
class HttpBodyDecoder final : public StreamConverter {
 public:
  static constexpr std::uint32_t kBlockSize = 64 * 1024;
  /// A chunk-size line (with its extensions) longer than this is damage.
  static constexpr std::uint32_t kMaxSizeLine = http::ChunkDecoder::kMaxSizeLine;
  static constexpr std::uint64_t kMaxDecodedRatio = 100;
  static constexpr std::uint64_t kMinDecodedBound = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{4} << 30;

  HttpBodyDecoder(bool chunked, ContentCoding coding) : chunked_(chunked), coding_(coding) {}

  std::int32_t Convert(TargetFile& target, SourceFile& source) override;
  /// The report of the last Convert (all zero before the first).
  [[nodiscard]] const BodyDecodeReport& Report() const { return report_; }

 private:
  bool chunked_;
  ContentCoding coding_;
  BodyDecodeReport report_;
};

}  // namespace orvanta::convert
