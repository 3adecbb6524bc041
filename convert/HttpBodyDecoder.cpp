/*
 * Writes an HTTP body to a target with its chunk framing and its gzip or deflate coding removed.
 * Convert reads the source in blocks and feeds them to ChunkStage, or directly to ContentStage
 * when the body is not chunked; ContentStage inflates or passes on the bytes, and Output writes
 * and counts them. The stages keep their state between blocks, so a size line or stream may be
 * split anywhere, but blocks must arrive in order. A false from Feed means stop, which may be
 * damage, a failed write or the regular end of the chunks; Convert then asks the stages which it
 * was.
 */
#include "convert/HttpBodyDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "convert/HeaderArea.h"
#include "util/ByteReader.h"

namespace orvanta::convert {
namespace {

constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';
constexpr std::uint8_t kGzipMagic = 0x1F;
constexpr int kMaxWindowBits = 15;
// In zlib, adding 16 to the window bits selects the gzip header and trailer instead of the zlib
// ones.
constexpr int kGzipWindowBits = 16 + kMaxWindowBits;

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The zlib header check of RFC 1950: deflate method, a window of at most 32 KiB, no preset
// dictionary, and the check bits.
bool IsZlibHeader(std::uint8_t cmf, std::uint8_t flg) {
  constexpr std::uint8_t kDeflateMethod = 8;
  constexpr std::uint8_t kPresetDictionary = 0x20;
  // For the bytes 0x78 0x9C the low four bits are 8, the high four are 7, the dictionary bit is
  // clear, and 0x789C is 30876, which is 31 * 996, so they pass.
  return (cmf & 0x0F) == kDeflateMethod && (cmf >> 4) <= 7 && (flg & kPresetDictionary) == 0 &&
         ((std::uint32_t{cmf} << 8) | flg) % 31 == 0;
}

// Where the decoded bytes go: the target, counted.
class Output {
 public:
  explicit Output(TargetFile& target) : target_(target) {}

  bool Write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (!WriteBlock(target_, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
      // ContentStage returns the same false for a failed write as for damage, with no damage set.
      // This flag is how Convert tells them apart.
      failed_ = true;
      return false;
    }
    // Counted after the write succeeded, so a failed block is not part of the decoded size.
    written_ += bytes.size();
    return true;
  }
  [[nodiscard]] std::uint64_t Written() const { return written_; }
  [[nodiscard]] bool Failed() const { return failed_; }

 private:
  TargetFile& target_;
  std::uint64_t written_ = 0;
  bool failed_ = false;
};

// Undoes the content coding. Feed takes the body bytes in order; false stops the decoding
// (damage, or a write that failed). Finish tells whether the stream ended where the body did.
class ContentStage {
 public:
  ContentStage(ContentCoding coding, Output& output) : coding_(coding), output_(output) {}
  ~ContentStage() {
    // inflateEnd may run only on a stream that was set up, which is what `zlib_ready_` records.
    if (zlib_ready_) inflateEnd(&stream_);
  }
  // A copy would share zlib's internal state and release it twice.
  ContentStage(const ContentStage&) = delete;
  ContentStage& operator=(const ContentStage&) = delete;

  /// `consumed` receives how many of the bytes were taken before a stop.
  bool Feed(std::span<const std::uint8_t> bytes, std::size_t& consumed) {
    consumed = 0;
    switch (coding_) {
      case ContentCoding::None:
        consumed = bytes.size();
        return output_.Write(bytes);
      case ContentCoding::Gzip:
        return FeedGzip(bytes, consumed);
      case ContentCoding::Deflate:
        return FeedDeflate(bytes, consumed);
    }
    return false;
  }

  [[nodiscard]] BodyDamage Finish() const {
    // A body that ends inside a stream is cut, and so is a deflate body of a single byte, still
    // held for the header check. An empty body is complete: nothing is held and no stream was
    // started.
    if (state_ == State::Inflating || (state_ == State::Detecting && held_ > 0)) {
      return BodyDamage::CutInStream;
    }
    return BodyDamage::None;
  }

  [[nodiscard]] BodyDamage Damage() const { return damage_; }
  [[nodiscard]] std::string_view Detail() const { return detail_; }
  /// True once the stream has ended and the rest of the body is ignored.
  [[nodiscard]] bool Ended() const { return state_ == State::Ignoring; }

 private:
  enum class State {
    Detecting,       // before the first byte (deflate: before the two bytes of the check)
    Inflating,       // inside a stream
    BetweenMembers,  // a gzip member ended: another may follow
    Ignoring,        // the stream ended: the rest of the body is ignored
  };

  bool FeedGzip(std::span<const std::uint8_t> bytes, std::size_t& consumed) {
    // One pass handles at most one gzip member, because a block can hold the end of one and the
    // start of the next. Inflate moves `consumed` to the first byte after the member, and the loop
    // continues from there.
    while (consumed < bytes.size()) {
      if (state_ == State::Ignoring) {
        consumed = bytes.size();
        return true;
      }
      if (state_ == State::Detecting || state_ == State::BetweenMembers) {
        if (state_ == State::BetweenMembers && bytes[consumed] != kGzipMagic) {
          state_ = State::Ignoring;  // trailing bytes that start no member
          continue;
        }
        // The first member is started without looking at its magic byte; zlib then reports a wrong
        // header as corrupt data.
        if (!Start(kGzipWindowBits)) return false;
      }
      if (!Inflate(bytes.subspan(consumed), consumed)) return false;
    }
    return true;
  }

  // A body named deflate may have the zlib wrapper or be raw, and its first two bytes decide
  // which. They can arrive in different blocks, so they are held until both are there.
  bool FeedDeflate(std::span<const std::uint8_t> bytes, std::size_t& consumed) {
    if (state_ == State::Detecting) {
      while (held_ < 2 && consumed < bytes.size()) held_bytes_[held_++] = bytes[consumed++];
      if (held_ < 2) return true;
      const bool wrapped = IsZlibHeader(held_bytes_[0], held_bytes_[1]);
      // Negative window bits tell zlib to expect raw deflate data without header or checksum.
      if (!Start(wrapped ? kMaxWindowBits : -kMaxWindowBits)) return false;
      // The two held bytes were already counted in `consumed` when they were taken, so this second
      // count is dropped.
      std::size_t unused = 0;
      if (!Inflate(std::span<const std::uint8_t>(held_bytes_, 2), unused)) return false;
    }
    while (consumed < bytes.size()) {
      // Also covers a stream that ended within the two held bytes, as the empty raw stream 0x03
      // 0x00 does.
      if (state_ != State::Inflating) {
        consumed = bytes.size();
        return true;
      }
      if (!Inflate(bytes.subspan(consumed), consumed)) return false;
    }
    return true;
  }

  bool Start(int window_bits) {
    // A later gzip member reuses the zlib state through a reset; setting it up again would leak
    // the first one.
    const int rc =
        zlib_ready_ ? inflateReset2(&stream_, window_bits) : inflateInit2(&stream_, window_bits);
    if (rc != Z_OK) {
      damage_ = rc == Z_MEM_ERROR ? BodyDamage::OutOfMemory : BodyDamage::CorruptStream;
      return false;
    }
    // Set before the output buffer is allocated, so the destructor releases zlib even if that
    // allocation fails.
    zlib_ready_ = true;
    if (!out_) {
      out_.reset(new (std::nothrow) std::uint8_t[HttpBodyDecoder::kBlockSize]);
      if (!out_) {
        damage_ = BodyDamage::OutOfMemory;
        return false;
      }
    }
    state_ = State::Inflating;
    return true;
  }

  // Inflates until the bytes are used up or the stream ends; adds what it took to `consumed`.
  bool Inflate(std::span<const std::uint8_t> bytes, std::size_t& consumed) {
    // The cast only satisfies zlib's non-const pointer type; inflate does not write to its input.
    stream_.next_in = const_cast<Bytef*>(bytes.data());
    stream_.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    do {
      stream_.next_out = out_.get();
      stream_.avail_out = HttpBodyDecoder::kBlockSize;
      rc = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = HttpBodyDecoder::kBlockSize - stream_.avail_out;
      // Written before `rc` is judged, so the bytes decoded ahead of damage still reach the
      // target.
      if (!output_.Write(std::span<const std::uint8_t>(out_.get(), produced))) return false;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    } while (rc == Z_OK && (stream_.avail_in > 0 || stream_.avail_out == 0));
    // Input left over after a stream's end is not counted, which lets the caller go on from that
    // byte.
    consumed += bytes.size() - stream_.avail_in;
    if (rc == Z_STREAM_END) {
      state_ = coding_ == ContentCoding::Gzip ? State::BetweenMembers : State::Ignoring;
      return true;
    }
    // Z_BUF_ERROR with no input left only means that the extra call had nothing to do. The stream
    // continues with the next block.
    if (rc == Z_OK || (rc == Z_BUF_ERROR && stream_.avail_in == 0)) return true;
    damage_ = rc == Z_MEM_ERROR ? BodyDamage::OutOfMemory : BodyDamage::CorruptStream;
    detail_ = stream_.msg != nullptr ? stream_.msg
              : rc == Z_NEED_DICT    ? "a preset dictionary is needed"
                                     : "";
    return false;
  }

  ContentCoding coding_;
  Output& output_;
  State state_ = State::Detecting;
  // Zeroed, so that zlib finds null allocator pointers and uses its own defaults.
  z_stream stream_{};
  bool zlib_ready_ = false;
  std::unique_ptr<std::uint8_t[]> out_;
  std::uint8_t held_bytes_[2] = {};
  std::size_t held_ = 0;
  BodyDamage damage_ = BodyDamage::None;
  std::string_view detail_;
};

// Removes the chunk framing and hands the chunks' data to the content stage.
class ChunkStage {
 public:
  explicit ChunkStage(ContentStage& content) : content_(content) {}

  /// Takes one block of the body, which starts at `offset` in it. False stops the decoding:
  /// damage (see Damage and StoppedAt), a stop of the content stage, or the end of the chunks.
  bool Feed(std::span<const std::uint8_t> block, std::uint64_t offset) {
    util::ByteReader r(block);
    std::size_t at = 0;
    while (at < r.Size()) {
      if (state_ == State::Data) {
        // With 100 bytes of the chunk remaining and 40 left in the block, 40 go on now and
        // `remaining_` keeps 60 for the next block.
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(r.Size() - at)));
        std::size_t consumed = 0;
        if (!content_.Feed(r.Bytes(at, take), consumed)) {
          // Counts the bytes the content stage took before it stopped, so the offset points into
          // the chunk's data and not at its start.
          stopped_at_ = offset + at + consumed;
          return false;
        }
        at += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::DataCr;
        continue;
      }
      if (state_ == State::TrailerLine) {
        const std::size_t lf = r.Find(at, kLf);
        // The line goes on in the next block; the state stays TrailerLine and the search resumes
        // there.
        if (lf == util::ByteReader::kNotFound) return true;
        at = lf + 1;
        state_ = State::TrailerStart;
        continue;
      }
      if (!Step(r.U8(at))) {
        // `at` has not moved yet, so the offset is that of the offending byte. At the regular end
        // below it is the one after the last byte.
        stopped_at_ = offset + at;
        return false;
      }
      ++at;
      if (state_ == State::Done) {
        stopped_at_ = offset + at;
        return false;
      }
    }
    return true;
  }

  /// The damage found when the body ends here (after Feed returned true throughout).
  [[nodiscard]] BodyDamage Finish() const {
    // From the trailer on the body counts as complete, because the zero-size chunk has been read.
    // A body with no bytes at all is still in SizeDigits and is reported as cut.
    switch (state_) {
      case State::SizeDigits:
      case State::SizeRest:
      case State::SizeLf:
      case State::DataCr:
      case State::DataLf:
        return BodyDamage::CutInChunkSize;
      case State::Data:
        return BodyDamage::CutInChunkData;
      case State::TrailerStart:
      case State::TrailerLine:
      case State::TrailerEndLf:
      case State::Done:
        return BodyDamage::None;
    }
    return BodyDamage::None;
  }

  [[nodiscard]] BodyDamage Damage() const { return damage_; }
  [[nodiscard]] std::uint64_t StoppedAt() const { return stopped_at_; }
  [[nodiscard]] bool Done() const { return state_ == State::Done; }

 private:
  enum class State {
    SizeDigits,    // the hexadecimal size
    SizeRest,      // white space and extensions up to the end of the line
    SizeLf,        // after the CR that ends the size line
    Data,          // the chunk's data, remaining_ bytes of it
    DataCr,        // the CR LF after the data
    DataLf,        //
    TrailerStart,  // at the start of a trailer line (an empty one ends the body)
    TrailerLine,   // inside a trailer line
    TrailerEndLf,  // after the CR of the empty line
    Done,
  };

  bool Fail(BodyDamage damage) {
    damage_ = damage;
    return false;
  }

  // One framing byte.
  bool Step(std::uint8_t c) {
    switch (state_) {
      case State::SizeDigits: {
        if (++line_length_ > HttpBodyDecoder::kMaxSizeLine) return Fail(BodyDamage::BadChunkSize);
        const int digit = HexDigit(c);
        if (digit >= 0) {
          // If any of the top four bits is set, the shift would lose it. Sixteen F digits still
          // fit; one more fails. Leading zeros do not count as overflow.
          if (size_ > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            return Fail(BodyDamage::ChunkSizeOverflow);
          }
          // "1A" gives 1, then 16 + 10 = 26.
          size_ = (size_ << 4) | static_cast<std::uint64_t>(digit);
          ++digits_;
          return true;
        }
        if (digits_ == 0) return Fail(BodyDamage::BadChunkSize);
        state_ = State::SizeRest;
        // The byte that ends the digits may itself be the CR, the LF or the semicolon, so it is
        // judged again in the new state.
        return Step(c);
      }
      case State::SizeRest:
        if (++line_length_ > HttpBodyDecoder::kMaxSizeLine) return Fail(BodyDamage::BadChunkSize);
        if (c == kCr) {
          state_ = State::SizeLf;
        } else if (c == kLf) {
          EndSizeLine();
        } else if (c == ';') {
          // After a semicolon other characters are accepted up to the end of the line: "1A;x=1" is
          // valid, "1A x" is not.
          in_extension_ = true;
        } else if (c != ' ' && c != '\t' && !in_extension_) {
          return Fail(BodyDamage::BadChunkSize);
        }
        return true;
      case State::SizeLf:
        if (c != kLf) return Fail(BodyDamage::BadChunkSize);
        EndSizeLine();
        return true;
      // A bare LF is accepted here as well: it falls through to the LF test, which any byte other
      // than a CR must pass.
      case State::DataCr:
        if (c == kCr) {
          state_ = State::DataLf;
          return true;
        }
        [[fallthrough]];
      case State::DataLf:
        if (c != kLf) return Fail(BodyDamage::BadChunkEnd);
        StartSizeLine();
        return true;
      case State::TrailerStart:
        state_ = c == kCr ? State::TrailerEndLf : c == kLf ? State::Done : State::TrailerLine;
        return true;
      case State::TrailerEndLf:
        // A CR without an LF does not end the body; the line is then skipped like other trailer
        // lines.
        state_ = c == kLf ? State::Done : State::TrailerLine;
        return true;
      case State::Data:
      case State::TrailerLine:
      case State::Done:
        return true;  // handled in Feed
    }
    return true;
  }

  // The size is built up by shifting, so digits left from the previous chunk would end up in the
  // next size.
  void StartSizeLine() {
    state_ = State::SizeDigits;
    size_ = 0;
    digits_ = 0;
    line_length_ = 0;
    in_extension_ = false;
  }

  void EndSizeLine() {
    // Size 0 marks the last chunk, which has no data and no CR LF of its own. Data is therefore
    // entered only with at least one byte remaining.
    if (size_ == 0) {
      state_ = State::TrailerStart;
    } else {
      state_ = State::Data;
      remaining_ = size_;
    }
  }

  ContentStage& content_;
  State state_ = State::SizeDigits;
  std::uint64_t size_ = 0;
  std::uint32_t digits_ = 0;
  std::uint32_t line_length_ = 0;
  bool in_extension_ = false;
  std::uint64_t remaining_ = 0;
  BodyDamage damage_ = BodyDamage::None;
  std::uint64_t stopped_at_ = 0;
};

}  // namespace

// Accepts a single coding name. A list such as "gzip, deflate" matches nothing, and `coding` is
// then left unchanged.
bool ContentCodingFromName(std::string_view name, ContentCoding& coding) {
  name = Trimmed(name);
  if (name.empty() || SameTextIgnoringCase(name, "identity")) {
    coding = ContentCoding::None;
  } else if (SameTextIgnoringCase(name, "gzip") || SameTextIgnoringCase(name, "x-gzip")) {
    coding = ContentCoding::Gzip;
  } else if (SameTextIgnoringCase(name, "deflate")) {
    coding = ContentCoding::Deflate;
  } else {
    return false;
  }
  return true;
}

std::string_view DescribeDamage(BodyDamage damage) {
  switch (damage) {
    case BodyDamage::None:
      return "complete";
    case BodyDamage::CutInChunkSize:
      return "the capture ends before the last chunk (in or before a chunk-size line)";
    case BodyDamage::CutInChunkData:
      return "the capture ends inside a chunk";
    case BodyDamage::BadChunkSize:
      return "a chunk-size line is not valid";
    case BodyDamage::ChunkSizeOverflow:
      return "a chunk size does not fit in 64 bits";
    case BodyDamage::BadChunkEnd:
      return "a chunk's data is not followed by CR LF";
    case BodyDamage::CutInStream:
      return "the compressed data ends before the end of its stream";
    case BodyDamage::CorruptStream:
      return "the compressed data is damaged";
    case BodyDamage::OutOfMemory:
      return "out of memory for the decompressor";
  }
  return "unknown";
}

// Returns nonzero only when the very first read fails. Later read errors, damage and failed writes
// return 0 and must be looked up in the report, which starts afresh with each call.
std::int32_t HttpBodyDecoder::Convert(TargetFile& target, SourceFile& source) {
  report_ = BodyDecodeReport();
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kBlockSize]);
  if (!block) {
    report_.Damage = BodyDamage::OutOfMemory;
    return 0;
  }
  // Each stage keeps a reference to the one declared before it, so this order also makes them go
  // away in the right order.
  Output output(target);
  ContentStage content(coding_, output);
  ChunkStage chunks(content);
  std::uint64_t offset = 0;
  bool stopped = false;
  for (bool first = true;; first = false) {
    PumpPendingMessages();
    std::uint32_t got = 0;
    if (!ReadBlock(source, block.get(), kBlockSize, &got)) {
      // EIO stands in for an error code of 0, so a failed read cannot look like success.
      report_.ReadError = source.LastError() != 0 ? source.LastError() : EIO;
      if (first) return report_.ReadError;
      // What was decoded so far is kept, and the body is then judged as if it ended here, with
      // ReadError set as well.
      break;
    }
    if (got == 0) break;
    const std::span<const std::uint8_t> bytes(block.get(), got);
    if (chunked_) {
      stopped = !chunks.Feed(bytes, offset);
    } else {
      std::size_t consumed = 0;
      stopped = !content.Feed(bytes, consumed);
      if (stopped) report_.StoppedAt = offset + consumed;
    }
    // Moved on after Feed, which needs the offset at which the block starts.
    offset += got;
    // Without chunks nothing after the stream's end matters, so reading stops. With chunks it goes
    // on, so that the framing is still checked to its end.
    if (stopped || (!chunked_ && content.Ended())) break;
  }
  report_.DecodedSize = output.Written();
  // Must come before the damage checks: a failed write also sets `stopped`, but leaves no damage
  // to report. The offset is then the end of the last block read.
  if (output.Failed()) {
    report_.StoppedAt = offset;
    return 0;
  }
  if (stopped) {
    if (chunked_) {
      report_.StoppedAt = chunks.StoppedAt();
      if (chunks.Done()) {
        // The framing is complete, yet the compressed stream inside may not be, so the content
        // stage has the last word.
        report_.Damage = content.Finish();
        return 0;
      }
      // If the chunk stage found no damage of its own, the stop came from the content stage.
      report_.Damage = chunks.Damage() != BodyDamage::None ? chunks.Damage() : content.Damage();
    } else {
      report_.Damage = content.Damage();
    }
    report_.Detail = content.Detail();
    return 0;
  }
  report_.StoppedAt = offset;
  report_.Damage = chunked_ ? chunks.Finish() : BodyDamage::None;
  // A cut in the framing is reported first; an unfinished stream is reported only when the
  // framing, if there is one, ended properly.
  if (report_.Damage == BodyDamage::None) report_.Damage = content.Finish();
  return 0;
}

}  // namespace orvanta::convert
