#pragma once  // A StreamHandler for the tests: every stream direction's bytes, holes and end, kept
              // and checked against the ByteSink contract as they come.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quic/Connection.h"

namespace orvanta::test::quic {

/// One stream direction as the stage handed it on.
class StreamRecord final : public util::ByteSink {
 public:
  void OnBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    EXPECT_FALSE(ended) << "bytes after the end";
    EXPECT_EQ(offset, next) << "bytes not where the last call ended";
    EXPECT_FALSE(bytes.empty());
    data.insert(data.end(), bytes.begin(), bytes.end());
    next += bytes.size();
  }
  void OnHole(std::uint64_t offset, std::uint64_t length) override {
    EXPECT_FALSE(ended) << "a hole after the end";
    EXPECT_EQ(offset, next);
    EXPECT_GT(length, 0u);
    holes.emplace_back(offset, length);
    // Holes are kept as their place only: a hole's bytes are not in `data`.
    next += length;
  }
  void OnEnd(std::uint64_t offset, util::StreamEnd how) override {
    EXPECT_FALSE(ended) << "a second end";
    EXPECT_EQ(offset, next);
    ended = true;
    end = how;
  }

  std::vector<std::uint8_t> data;  // the bytes, holes left out
  std::vector<std::pair<std::uint64_t, std::uint64_t>> holes;
  std::uint64_t next = 0;
  bool ended = false;
  util::StreamEnd end = util::StreamEnd::Stop;

  [[nodiscard]] std::string Text() const { return std::string(data.begin(), data.end()); }
};

class StreamLog final : public orvanta::quic::StreamHandler {
 public:
  void OnApplicationProtocol(orvanta::quic::Connection& connection) override {
    ++protocol_calls;
    alpn = connection.Facts().Alpn;
    EXPECT_TRUE(streams.empty()) << "the protocol came after a stream";
  }
  util::ByteSink* OnStream(std::uint64_t id, orvanta::quic::Sender from) override {
    const auto key = std::make_pair(id, from);
    EXPECT_EQ(streams.count(key), 0u) << "stream " << id << " opened twice";
    if (refuse) return nullptr;
    auto& slot = streams[key];
    slot = std::make_unique<StreamRecord>();
    return slot.get();
  }
  /// nullptr when the direction was never opened.
  StreamRecord* Find(std::uint64_t id, orvanta::quic::Sender from) {
    const auto found = streams.find(std::make_pair(id, from));
    return found == streams.end() ? nullptr : found->second.get();
  }

  int protocol_calls = 0;
  std::string alpn;
  bool refuse = false;
  std::map<std::pair<std::uint64_t, orvanta::quic::Sender>, std::unique_ptr<StreamRecord>> streams;
};

}  // namespace orvanta::test::quic
