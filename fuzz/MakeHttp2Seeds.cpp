// Writes the seed inputs of the HTTP/2 fuzz targets into CORPUS_FOLDER/<target>/: real
// conversations of a libnghttp2 client and server (the tests' peers) as http2_frames records
// and as capture_onpacket segments of whole connections, and libnghttp2's encoder's blocks with
// hand-made hostile ones for http2_header_blocks. Run by
// hand when a target's input layout changes:
//   build/release/fuzz/orv_fuzz_make_http2_seeds fuzz/corpus

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/http2/FrameBuilder.h"
#include "tests/http2/Peers.h"

namespace {

namespace fs = std::filesystem;
namespace t = orvanta::http2::test;
using Bytes = std::vector<std::uint8_t>;

fs::path g_root;

void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path folder = g_root / target;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void Put16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

/// The conversation as http2_frames records; `hole` (side, offset, length) turns those bytes
/// of that side into a hole record.
Bytes Records(const t::Conversation& c, int hole_side = -1, std::size_t hole_at = 0,
              std::size_t hole_length = 0) {
  Bytes out;
  if (!c.UpgradeSettings.empty()) {
    out.push_back(6);
    out.push_back(static_cast<std::uint8_t>(c.UpgradeSettings.size()));
    out.insert(out.end(), c.UpgradeSettings.begin(), c.UpgradeSettings.end());
  }
  std::size_t at[2] = {0, 0};
  for (const t::Chunk& chunk : c.Chunks) {
    const int s = static_cast<int>(chunk.From);
    for (std::size_t k = 0; k < chunk.Data.size();) {
      const std::size_t pos = at[s] + k;
      std::size_t n = std::min<std::size_t>(chunk.Data.size() - k, 65535);
      if (s == hole_side && pos < hole_at + hole_length && pos + n > hole_at) {
        if (pos < hole_at) {
          n = hole_at - pos;
        } else {
          n = std::min(n, hole_at + hole_length - pos);
          out.push_back(static_cast<std::uint8_t>(2 + s));
          Put16(out, n);
          k += n;
          continue;
        }
      }
      out.push_back(static_cast<std::uint8_t>(s));
      Put16(out, n);
      out.insert(out.end(), chunk.Data.begin() + static_cast<std::ptrdiff_t>(k),
                 chunk.Data.begin() + static_cast<std::ptrdiff_t>(k + n));
      k += n;
    }
    at[s] += chunk.Data.size();
  }
  return out;
}

t::Plan Small(int streams, std::size_t body) {
  t::Plan p;
  for (int i = 0; i < streams; ++i) {
    const std::string path = std::string("/s").append(std::to_string(i));
    t::Ask ask;
    ask.Path = path;
    p.Asks.push_back(ask);
    t::Answer a;
    a.Headers = {{"content-type", "video/mp4"}};
    a.Body = t::BodyBytes(body, static_cast<std::uint32_t>(i));
    p.Answers[path] = a;
  }
  p.FrameSize = 300;
  return p;
}

const t::FrameMark* First(const t::Conversation& c, int side, std::uint8_t type) {
  for (const t::FrameMark& f : c.Frames[side])
    if (f.Type == type) return &f;
  return nullptr;
}

void FrameSeeds() {
  const std::string target = "http2_frames";
  const t::Conversation two = t::Converse(Small(2, 900));
  Save(target, "two_streams", Records(two));
  {
    t::Plan p = Small(2, 700);
    p.Padding = 9;
    p.Answers["/s1"].Trailers = {{"x-end", "1"}};
    p.Answers["/s0"].Informational = 103;
    Save(target, "padding_trailers_interim", Records(t::Converse(p)));
  }
  {
    t::Plan p = Small(1, 300);
    p.Answers["/s0"].Pushes = {"/p"};
    t::Answer pushed;
    pushed.Body = t::BodyBytes(200, 9);
    p.Answers["/p"] = pushed;
    Save(target, "push", Records(t::Converse(p)));
  }
  {
    t::Plan p = Small(3, 1500);
    p.Answers["/s1"].ResetCode = 2;
    p.Answers["/s1"].ResetAfter = 600;
    p.GoAwayLast = 3;
    Save(target, "reset_goaway", Records(t::Converse(p)));
  }
  {
    t::Plan p = Small(2, 500);
    p.Upgrade = true;
    p.ClientTableSize = 256;
    Save(target, "upgrade", Records(t::Converse(p)));
  }
  {
    t::Plan p = Small(4, 100);
    for (std::size_t i = 0; i < p.Asks.size(); ++i) p.Asks[i].After = i;
    p.NewTableAfter = 2;
    p.NewTableSize = 0;
    Save(target, "table_size_change", Records(t::Converse(p)));
  }
  // Holes: inside a DATA payload, over a response header block, over the preface.
  if (const t::FrameMark* data = First(two, 1, 0))
    Save(target, "hole_in_data", Records(two, 1, data->Offset + 9 + 10, 50));
  if (const t::FrameMark* headers = First(two, 1, 1))
    Save(target, "hole_in_header_block", Records(two, 1, headers->Offset + 10, 2));
  Save(target, "hole_over_preface", Records(two, 0, 0, 30));
  // A hand-made stream of frames a peer should not send.
  Bytes odd = {0};
  const Bytes client = t::Cat({t::Preface(), t::Frame(1, 0x5, 1, t::RequestBlock())});
  Put16(odd, client.size());
  odd.insert(odd.end(), client.begin(), client.end());
  const Bytes server = t::Cat({t::Frame(0, 0x8, 1, {10, 1}), t::Frame(9, 0x4, 1, {0x88}),
                               t::Frame(1, 0x0, 1, {0x88}), t::Frame(0, 0, 1, {1}),
                               t::Frame(4, 0, 0, {0, 1, 0, 0}), t::Frame(0xee, 0, 0, {})});
  odd.push_back(1);
  Put16(odd, server.size());
  odd.insert(odd.end(), server.begin(), server.end());
  Save(target, "malformed_frames", odd);
}

Bytes Block(const Bytes& bytes) {
  Bytes out = {0};
  Put16(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

Bytes Limit(std::uint32_t size) {
  return {1, static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
          static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
}

void HeaderBlockSeeds() {
  const std::string target = "http2_header_blocks";
  nghttp2_hd_deflater* deflater = nullptr;
  nghttp2_hd_deflate_new(&deflater, 4096);
  Bytes encoded;
  const std::vector<std::vector<std::pair<std::string, std::string>>> lists = {
      {{":status", "206"}, {"content-type", "video/mp4"}, {"content-range", "bytes 0-99/1000"}},
      {{":status", "206"}, {"content-type", "video/mp4"}, {"content-range", "bytes 100-199/1000"}},
      {{":method", "GET"}, {":path", "/a/b/c.m3u8?token=abcdef"}, {"user-agent", "seed"}},
  };
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (i == 2) nghttp2_hd_deflate_change_table_size(deflater, 128);
    std::vector<nghttp2_nv> nva;
    for (const auto& [name, value] : lists[i]) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                     value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    Bytes block(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()));
    const ssize_t n =
        nghttp2_hd_deflate_hd(deflater, block.data(), block.size(), nva.data(), nva.size());
    block.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    encoded = t::Cat({encoded, Block(block)});
  }
  nghttp2_hd_deflate_del(deflater);
  Save(target, "encoder_blocks", encoded);
  Save(target, "table_games",
       t::Cat({Limit(65536), Block(t::Cat({t::TableSizeUpdate(65536), t::Indexing("a", "1")})),
               Limit(0), Block(t::Cat({t::TableSizeUpdate(0), t::Indexed(8)})),
               Block(t::Indexed(62))}));
  Save(target, "bad_huffman",
       t::Cat({Block(t::Indexed(8)), Block({0x00, 0x01, 'x', 0x84, 0xff, 0xff, 0xff, 0xff})}));
  Save(target, "oversized_string",
       t::Cat({Block({0x00, 0x7f, 0xff, 0xff, 0x03, 'a'}), Block(t::Indexed(70))}));
  Save(target, "cut_block", t::Cat({{2, 3, 0x40, 0x01, 'n'}, Block(t::Indexed(62))}));
}

}  // namespace

/// A conversation as capture_onpacket operations on its connection 0 (all kinds on, the
/// initial sequence number 1000 for both directions): the SYN/ACK of each direction, then each
/// chunk in the order the peers sent it, in segments of at most 1400 bytes ("segment at ISN +
/// BE32"). `client_before` and `server_before` go first in their directions (an HTTP/1.1
/// upgrade and its 101). A hole (`hole_side` >= 0) leaves out those bytes of that side.
Bytes OnPacketOps(const t::Conversation& c, const std::string& client_before = {},
                  const std::string& server_before = {}, int hole_side = -1,
                  std::size_t hole_at = 0, std::size_t hole_length = 0) {
  Bytes out = {0x3F, 0, 0};
  for (int i = 0; i < 4; ++i) {
    for (std::uint8_t b : {0, 0, 3, 0xE8}) out.push_back(b);  // 1000
  }
  out.push_back(0x20);  // the client's direction starts
  out.push_back(0x00);  // the server's
  std::size_t at[2] = {0, 0};
  const auto send = [&](int side, const Bytes& data) {
    for (std::size_t k = 0; k < data.size();) {
      const std::size_t n = std::min<std::size_t>(data.size() - k, 1400);
      const std::size_t pos = at[side];
      const bool lost = side == hole_side && pos + n > hole_at && pos < hole_at + hole_length;
      if (!lost) {
        out.push_back(static_cast<std::uint8_t>(2 << 2 | (side == 0 ? 0x20 : 0)));
        const std::uint32_t distance = static_cast<std::uint32_t>(1 + pos);
        for (int shift = 24; shift >= 0; shift -= 8)
          out.push_back(static_cast<std::uint8_t>(distance >> shift));
        Put16(out, n);
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(k),
                   data.begin() + static_cast<std::ptrdiff_t>(k + n));
      }
      k += n;
      at[side] += n;
    }
  };
  if (!client_before.empty()) send(0, Bytes(client_before.begin(), client_before.end()));
  if (!server_before.empty()) send(1, Bytes(server_before.begin(), server_before.end()));
  for (const t::Chunk& chunk : c.Chunks) send(static_cast<int>(chunk.From), chunk.Data);
  out.push_back(6 << 2);  // the stop: files closed, converted, cleaned up
  return out;
}

/// Whole HTTP/2 connections through the engine: FLV downloads interleaved, an h2c upgrade, a
/// hole over a response header block.
void OnPacketSeeds() {
  const std::string target = "capture_onpacket";
  t::Plan p;
  for (int i = 0; i < 3; ++i) {
    const std::string path = "/v" + std::to_string(i) + ".flv";
    t::Ask ask;
    ask.Path = path;
    p.Asks.push_back(ask);
    t::Answer a;
    a.Headers = {{"content-type", "video/x-flv"}};
    a.Body = t::BodyBytes(6000 + 500 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i));
    const char flv[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9};
    std::copy(flv, flv + sizeof flv, a.Body.begin());
    p.Answers[path] = a;
  }
  p.FrameSize = 700;
  const t::Conversation three = t::Converse(p);
  Save(target, "h2_prior_knowledge", OnPacketOps(three));
  if (const t::FrameMark* headers = First(three, 1, 1))
    Save(target, "h2_hole_in_a_header_block",
         OnPacketOps(three, {}, {}, 1, headers->Offset + 9 + 1, 2));
  t::Plan up = p;
  up.Upgrade = true;
  up.Asks[0].Path = "/u.flv";
  up.Answers["/u.flv"] = up.Answers["/v0.flv"];
  const t::Conversation upgraded = t::Converse(up);
  Save(target, "h2c_upgrade",
       OnPacketOps(
           upgraded,
           "GET /u.flv HTTP/1.1\r\nHost: media.test\r\nConnection: Upgrade, "
           "HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: " +
               upgraded.UpgradeSettings + "\r\n\r\n",
           "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n"));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  FrameSeeds();
  HeaderBlockSeeds();
  OnPacketSeeds();
  return 0;
}
