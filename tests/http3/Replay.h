#pragma once  // A recorded capture's QUIC connections replayed through the stages as a flow table
              // would wire them: datagrams read by the platform's capture file reader, UDP flows
              // by their address pair, a new flow starting a connection at a client's first
              // Initial or joining one through the connection ID index, each connection's
              // streams into an HTTP/3 stage whose exchanges are logged.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "http3/Connection.h"
#include "platform/PacketCapture.h"
#include "quic/Connection.h"
#include "tests/http2/StageLog.h"
#include "tests/http3/Udp.h"
#include "util/ByteReader.h"
#include "util/Utf16.h"

namespace orvanta::test::http3 {

struct ReplayedConnection {
  http2::test::StageLog Log;
  std::unique_ptr<orvanta::http3::Connection> Http3;
  std::unique_ptr<orvanta::quic::Connection> Quic;
  std::uint64_t Paths = 0;  // address pairs that carried its datagrams
};

struct Replay {
  tls::KeyStore Keys;
  tls::HoldPool Pool;
  orvanta::quic::ConnectionIdIndex Index;
  orvanta::quic::Shared Shared{Keys, Pool, &Index};
  std::vector<std::unique_ptr<ReplayedConnection>> Connections;
  std::uint64_t Datagrams = 0;  // UDP datagrams read
  std::uint64_t NotQuic = 0;    // of flows no connection took
  std::string Error;            // the reader's, when it failed
};

/// Replays `capture` with the key log text `key_log` (read before the first datagram, or,
/// with `keys_at_end`, only after the last one, as a key log that came late).
inline void ReplayCapture(const std::filesystem::path& capture, const std::string& key_log,
                          Replay& replay, bool keys_at_end = false) {
  tls::KeyLogParser parser(replay.Keys);
  const auto give_keys = [&] {
    parser.Feed(std::span(reinterpret_cast<const std::uint8_t*>(key_log.data()), key_log.size()));
    parser.Finish();
  };
  if (!keys_at_end) give_keys();
  platform::CaptureFileReader reader;
  platform::CaptureError error;
  if (!reader.Open(util::FromUtf8(capture.string()), error)) {
    replay.Error = error.Text;
    return;
  }
  // Each direction of a flow: its connection and who sends on it.
  std::map<std::pair<std::string, std::string>,
           std::pair<ReplayedConnection*, orvanta::quic::Sender>>
      flows;
  std::vector<std::uint8_t> buffer(platform::kMaxDatagram);
  for (;;) {
    std::size_t count = 0;
    std::uint32_t time = 0;
    const platform::ReadResult read = reader.Read(buffer, count, time, error);
    if (read == platform::ReadResult::EndOfFile) break;
    if (read != platform::ReadResult::Datagram) {
      replay.Error = error.Text;
      break;
    }
    Udp udp;
    if (!ReadUdp(std::span(buffer).first(count), udp) || udp.Payload.empty()) continue;
    ++replay.Datagrams;
    auto found = flows.find({udp.From, udp.To});
    if (found == flows.end()) {
      ReplayedConnection* connection = nullptr;
      orvanta::quic::Sender sender = orvanta::quic::Sender::Client;
      orvanta::quic::ConnectionId id;
      const orvanta::quic::ConnectionIdIndex::Entry* entry = nullptr;
      if (orvanta::quic::StartsConnection(udp.Payload)) {
        auto made = std::make_unique<ReplayedConnection>();
        made->Http3 = std::make_unique<orvanta::http3::Connection>(made->Log);
        made->Quic = std::make_unique<orvanta::quic::Connection>(replay.Shared, *made->Http3,
                                                                 replay.Connections.size());
        connection = made.get();
        replay.Connections.push_back(std::move(made));
      } else if (orvanta::quic::IsLongHeader(udp.Payload[0])) {
        orvanta::quic::PacketHeader header;
        if (orvanta::quic::ParseLongHeader(udp.Payload, header) ==
            orvanta::quic::HeaderResult::Ok) {
          entry = replay.Index.Find(header.Dcid);
        }
      } else {
        entry = replay.Index.FindShort(udp.Payload, id);
      }
      if (entry != nullptr) {
        connection = replay.Connections[entry->Owner].get();
        sender = orvanta::quic::Peer(entry->Receiver);
      }
      if (connection == nullptr) {
        ++replay.NotQuic;
        continue;
      }
      ++connection->Paths;
      found = flows.emplace(std::pair{udp.From, udp.To}, std::pair{connection, sender}).first;
      flows.emplace(std::pair{udp.To, udp.From},
                    std::pair{connection, orvanta::quic::Peer(sender)});
    }
    found->second.first->Quic->OnDatagram(
        found->second.second, static_cast<std::uint64_t>(reader.LastTimestampUs()), udp.Payload);
  }
  if (keys_at_end) give_keys();
  for (auto& c : replay.Connections) {
    c->Quic->Finish();
    c->Http3->Finish();
  }
}

}  // namespace orvanta::test::http3
