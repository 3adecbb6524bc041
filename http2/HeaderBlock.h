#pragma once  // Header blocks of one direction: HPACK decoding through libnghttp2, bounded field
              // lists.

// A direction's header blocks share one HPACK decoder: each block may add entries to the
// dynamic table that later blocks refer to. A block whose bytes are not all there (a hole in
// the capture took part of it) or that does not decode leaves the table in a state nobody
// knows, so the decoder is poisoned: that block and every later one of the direction are
// Undecodable, never guessed. The fragments are decoded as they arrive (no block is buffered);
// only the decoded fields are kept, at most Limits::MaxHeaderList of them per block.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct nghttp2_hd_inflater;

namespace orvanta::http2 {

struct HeaderField {
  std::string_view Name;
  std::string_view Value;
};

enum class BlockState : std::uint8_t {
  Decoded,      // the fields as sent (see Truncated)
  Undecodable,  // the block or one before it in its direction could not be decoded
  Absent,       // no block was seen (a request whose HEADERS never reached the capture)
};

/// One header block's fields in their order. Names are as decoded (HTTP/2 sends them in lower
/// case); values are raw octets. The views stay valid until the block's owner reads the next
/// block.
class HeaderBlock {
 public:
  [[nodiscard]] BlockState State() const { return state_; }
  [[nodiscard]] bool Decoded() const { return state_ == BlockState::Decoded; }
  /// True when fields were left out because the block went past Limits::MaxHeaderList.
  [[nodiscard]] bool Truncated() const { return dropped_ > 0; }
  [[nodiscard]] std::uint32_t DroppedFields() const { return dropped_; }
  [[nodiscard]] std::size_t Size() const { return fields_.size(); }
  [[nodiscard]] HeaderField Field(std::size_t i) const;
  /// The value of the first field named `name` (lower case); nullopt when there is none.
  [[nodiscard]] std::optional<std::string_view> Find(std::string_view name) const;
  /// ":status" as a number from 100 to 999; -1 when absent or not three digits.
  [[nodiscard]] int Status() const;

  /// Empties the block and sets its state.
  void Reset(BlockState state);
  /// Appends a field unless the block's size (name + value + 32 per field, as HPACK counts a
  /// header list) would pass `limit`; then it is counted as dropped.
  void Add(std::string_view name, std::string_view value, std::size_t limit);
  /// Heap bytes the block holds.
  [[nodiscard]] std::size_t Footprint() const;
  /// Gives memory beyond `keep` bytes back.
  void Trim(std::size_t keep);

 private:
  struct Entry {
    std::uint32_t At = 0;  // of the name in text_; the value follows it
    std::uint32_t NameLength = 0;
    std::uint32_t ValueLength = 0;
  };
  std::string text_;
  std::vector<Entry> fields_;
  std::size_t list_size_ = 0;
  std::uint32_t dropped_ = 0;
  BlockState state_ = BlockState::Absent;
};

/// The HPACK decoder of one direction. A block is Begin, Feed (any number of fragment pieces),
/// then Finish. Not copyable; the libnghttp2 inflater is made at the first block and freed
/// when the decoder is poisoned.
class HeaderDecoder {
 public:
  /// `max_list`: the decoded bytes kept per block; `max_table`: the largest dynamic table a
  /// peer's SETTINGS_HEADER_TABLE_SIZE may allow (a larger one is held to it).
  HeaderDecoder(std::size_t max_list, std::uint32_t max_table);
  ~HeaderDecoder();
  HeaderDecoder(const HeaderDecoder&) = delete;
  HeaderDecoder& operator=(const HeaderDecoder&) = delete;

  /// The table size the encoder may use from the next block on (SETTINGS_HEADER_TABLE_SIZE of
  /// the decoding side, once in force), held to the decoder's maximum.
  void SetTableLimit(std::uint32_t size);
  [[nodiscard]] std::uint32_t TableLimit() const { return wanted_limit_; }

  void Begin();
  /// The next piece of the block's fragments (the views it emits are copied at once).
  void Feed(std::span<const std::uint8_t> piece);
  /// Part of the block is missing or malformed: poisons the decoder.
  void Fail();
  /// Ends the block and returns it (Decoded or Undecodable); valid until the next Begin.
  const HeaderBlock& Finish();
  [[nodiscard]] bool InBlock() const { return in_block_; }
  [[nodiscard]] bool Poisoned() const { return poisoned_; }
  /// The last block's bytes of fragments.
  [[nodiscard]] std::uint64_t BlockBytes() const { return block_bytes_; }
  /// Heap bytes held outside libnghttp2, and libnghttp2's dynamic table size.
  [[nodiscard]] std::size_t Footprint() const;

 private:
  /// Runs the inflater over `in`; `final` ends the block. False on a decoding failure.
  bool Inflate(std::span<const std::uint8_t> in, bool final);
  void Poison();

  nghttp2_hd_inflater* inflater_ = nullptr;
  HeaderBlock block_;
  std::size_t max_list_;
  std::uint32_t max_table_;
  std::uint32_t wanted_limit_;
  std::uint32_t applied_limit_;
  std::uint64_t block_bytes_ = 0;
  bool in_block_ = false;
  bool poisoned_ = false;
};

}  // namespace orvanta::http2
