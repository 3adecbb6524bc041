#include "convert/HttpBodyDecoder.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <span>

#include "http/ContentDecoder.h"

namespace orvanta::convert {
namespace {

// Where the decoded bytes go: the target, counted.
class Output final : public http::DecodedSink {
 public:
  explicit Output(TargetFile& target) : target_(target) {}

  std::span<std::uint8_t> Room() override {
    if (!room_) {
      room_.reset(new (std::nothrow) std::uint8_t[HttpBodyDecoder::kBlockSize]);
      if (!room_) {
        out_of_memory_ = true;
        return {};
      }
    }
    return {room_.get(), HttpBodyDecoder::kBlockSize};
  }
  bool Filled(std::size_t n) override { return Pass({room_.get(), n}); }
  bool Pass(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return true;
    // Up to the bound, then the decoding stops.
    const bool over = bytes.size() > bound_ - written_;
    if (over) bytes = bytes.first(static_cast<std::size_t>(bound_ - written_));
    if (!bytes.empty() &&
        !WriteBlock(target_, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
      failed_ = true;
      return false;
    }
    written_ += bytes.size();
    limited_ = limited_ || over;
    return !over;
  }
  // The most the output may hold once `consumed` captured bytes were read.
  void BoundBy(std::uint64_t consumed) {
    bound_ = std::min(
        HttpBodyDecoder::kMaxDecodedBytes,
        std::max(HttpBodyDecoder::kMinDecodedBound, consumed * HttpBodyDecoder::kMaxDecodedRatio));
  }
  [[nodiscard]] std::uint64_t Written() const { return written_; }
  [[nodiscard]] bool Failed() const { return failed_; }
  [[nodiscard]] bool OutOfMemory() const { return out_of_memory_; }
  [[nodiscard]] bool Limited() const { return limited_; }

 private:
  TargetFile& target_;
  std::unique_ptr<std::uint8_t[]> room_;
  std::uint64_t written_ = 0;
  std::uint64_t bound_ = 0;
  bool limited_ = false;
  bool failed_ = false;
  bool out_of_memory_ = false;
};

// One block of a chunked body, which starts at `offset` in it: the chunks' data to the content
// decoder. False stops the decoding (damage, a stop of the content decoder, or the end of the
// chunks), with `stopped_at` where.
bool FeedChunks(http::ChunkDecoder& chunks, http::ContentDecoder& content, Output& output,
                std::span<const std::uint8_t> block, std::uint64_t offset,
                std::uint64_t& stopped_at) {
  std::size_t at = 0;
  while (at < block.size()) {
    const http::ChunkDecoder::Run run = chunks.Next(block.subspan(at));
    if (run.data) {
      std::size_t consumed = 0;
      if (!content.Feed(block.subspan(at, run.consumed), consumed, output)) {
        stopped_at = offset + at + consumed;
        return false;
      }
    }
    at += run.consumed;
    if (chunks.Done() || chunks.Damage() != BodyDamage::None) {
      stopped_at = offset + at;
      return false;
    }
  }
  return true;
}

}  // namespace

std::int32_t HttpBodyDecoder::Convert(TargetFile& target, SourceFile& source) {
  report_ = BodyDecodeReport();
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kBlockSize]);
  if (!block) {
    report_.Damage = BodyDamage::OutOfMemory;
    return 0;
  }
  Output output(target);
  http::ContentDecoder content(coding_);
  http::ChunkDecoder chunks;
  std::uint64_t offset = 0;
  std::uint64_t chunks_stopped_at = 0;
  bool stopped = false;
  for (bool first = true;; first = false) {
    PumpPendingMessages();
    std::uint32_t got = 0;
    if (!ReadBlock(source, block.get(), kBlockSize, &got)) {
      report_.ReadError = source.LastError() != 0 ? source.LastError() : EIO;
      if (first) return report_.ReadError;
      break;
    }
    if (got == 0) break;
    const std::span<const std::uint8_t> bytes(block.get(), got);
    output.BoundBy(offset + got);
    if (chunked_) {
      stopped = !FeedChunks(chunks, content, output, bytes, offset, chunks_stopped_at);
    } else {
      std::size_t consumed = 0;
      stopped = !content.Feed(bytes, consumed, output);
      if (stopped) report_.StoppedAt = offset + consumed;
    }
    offset += got;
    if (stopped || (!chunked_ && content.Ended())) break;
  }
  report_.DecodedSize = output.Written();
  if (output.Failed()) {
    report_.StoppedAt = offset;
    return 0;
  }
  if (stopped) {
    if (chunked_) {
      report_.StoppedAt = chunks_stopped_at;
      if (chunks.Done()) {
        report_.Damage = content.DamageAtEnd();
        return 0;
      }
      report_.Damage = chunks.Damage() != BodyDamage::None ? chunks.Damage() : content.Damage();
    } else {
      report_.Damage = content.Damage();
    }
    if (output.OutOfMemory()) report_.Damage = BodyDamage::OutOfMemory;
    if (output.Limited()) report_.Damage = BodyDamage::DecodedLimit;
    report_.Detail = content.Detail();
    return 0;
  }
  report_.StoppedAt = offset;
  report_.Damage = chunked_ ? chunks.DamageAtEnd() : BodyDamage::None;
  if (report_.Damage == BodyDamage::None) report_.Damage = content.DamageAtEnd();
  return 0;
}

}  // namespace orvanta::convert
