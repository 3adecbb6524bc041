#pragma once  // QPACK field sections of one direction through libnghttp3's decoder: the peer's
              // encoder stream fills its dynamic table, each request stream's sections are
              // decoded against it into bounded field lists.

// Unlike HPACK, a field section never changes the table: only the encoder stream does. So a
// section lost to a hole costs that section alone. A section may refer to entries the encoder
// stream has not brought yet (it is blocked): it is decoded again, from where it stopped, as
// the encoder stream goes on. A hole in the encoder stream poisons the decoder: sections that
// need entries after it can never be decoded (they are Undecodable at once), those that need
// only what came before still are.
//
// The decoder's instructions back to the encoder (acknowledgements) are written nowhere: they
// are taken out of libnghttp3 after each call, so its buffer stays empty.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "http2/HeaderBlock.h"

struct nghttp3_qpack_decoder;
struct nghttp3_qpack_stream_context;

namespace orvanta::http3 {

/// One field section being decoded (one stream's HEADERS or PUSH_PROMISE at a time).
class Section {
 public:
  Section() = default;
  ~Section();
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  /// Starts a section of stream `id`; false when libnghttp3 has no memory for it.
  bool Begin(std::int64_t id);
  [[nodiscard]] std::int64_t Id() const { return id_; }
  [[nodiscard]] bool Active() const { return active_; }
  void End() { active_ = false; }

 private:
  friend class QpackDecoder;
  nghttp3_qpack_stream_context* ctx_ = nullptr;
  std::int64_t id_ = -1;
  std::size_t consumed_ = 0;  // of the section's bytes, by earlier calls
  bool active_ = false;
};

class QpackDecoder {
 public:
  /// `max_table`: the largest dynamic table the encoder may set; `max_blocked`: sections that
  /// may wait for the encoder stream at once.
  QpackDecoder(std::size_t max_table, std::size_t max_blocked);
  ~QpackDecoder();
  QpackDecoder(const QpackDecoder&) = delete;
  QpackDecoder& operator=(const QpackDecoder&) = delete;

  /// The next bytes of the peer's encoder stream. An instruction that does not decode poisons.
  void Encoder(std::span<const std::uint8_t> bytes);
  /// Bytes of the encoder stream were lost.
  void Poison();
  [[nodiscard]] bool Poisoned() const { return poisoned_; }
  /// The entries the encoder stream has inserted so far.
  [[nodiscard]] std::uint64_t InsertCount() const;

  enum class [[nodiscard]] Result : std::uint8_t{Done, Blocked, Failed};
  /// Decodes `section`'s whole field section `bytes` (the same bytes again after Blocked) into
  /// `out` (fields added, at most `max_list` bytes as HTTP/2 counts them). Blocked: call again
  /// once the encoder stream went on; Failed: the section is undecodable.
  Result Decode(Section& section, std::span<const std::uint8_t> bytes, http2::HeaderBlock& out,
                std::size_t max_list);
  /// The section is given up (its stream ended or the wait was too long).
  void Cancel(Section& section);

 private:
  void Drop();
  void Drain();

  nghttp3_qpack_decoder* decoder_ = nullptr;
  bool poisoned_ = false;
  std::vector<std::uint8_t> instructions_;  // where the decoder's instructions are emptied
};

}  // namespace orvanta::http3
