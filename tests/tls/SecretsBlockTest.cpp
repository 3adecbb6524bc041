// Decryption Secrets Blocks in pcapng files of either byte order: the key log text of TLSK
// blocks reaches the parser, other blocks are passed over, and bad framing stops the walk.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/tls/PcapngBlocks.h"
#include "tls/SecretsBlock.h"

namespace orvanta::tls {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Pcapng;

std::string Line(int seed) {
  std::string hex;
  for (int i = 0; i < 32 + 48; ++i)
    hex += "0123456789abcdef"[(i * 7 + seed) & 15], hex += "0123456789abcdef"[(i + seed) & 15];
  return "CLIENT_RANDOM " + hex.substr(0, 64) + " " + hex.substr(64) + "\n";
}

constexpr std::uint32_t kTlsk = 0x544C534B;

TEST(SecretsBlockReader, TlsKeysOfEitherByteOrderInPiecesOfAnySize) {
  struct Row {
    const char* Name;
    Bytes File;
    SecretsWalk State;
    std::uint64_t Secrets, TlsBlocks, Other, Unreadable;
  };
  auto file = [](bool little) { return Pcapng{little, {}}; };
  const std::string two_lines = Line(1) + "# comment\n" + Line(2);
  const Row rows[] = {
      {"little_endian",
       file(true).Section().Interface().Packet(60).Secrets(kTlsk, two_lines).Packet(1500).Out,
       SecretsWalk::Reading, 2, 1, 0, 0},
      {"big_endian", file(false).Section().Interface().Secrets(kTlsk, two_lines).Packet(61).Out,
       SecretsWalk::Reading, 2, 1, 0, 0},
      {"last_line_without_its_end",
       file(true).Section().Secrets(kTlsk, Line(3).substr(0, Line(3).size() - 1)).Out,
       SecretsWalk::Reading, 1, 1, 0, 0},
      {"two_blocks_and_another_kind",
       file(true)
           .Section()
           .Secrets(kTlsk, Line(4))
           .Secrets(0x5353484B, "SSH keys")
           .Secrets(kTlsk, Line(5))
           .Out,
       SecretsWalk::Reading, 2, 2, 1, 0},
      {"second_section_other_order",
       [&] {
         Bytes out = file(true).Section().Secrets(kTlsk, Line(6)).Out;
         const Bytes second = file(false).Section().Secrets(kTlsk, Line(7)).Out;
         out.insert(out.end(), second.begin(), second.end());
         return out;
       }(),
       SecretsWalk::Reading, 2, 2, 0, 0},
      {"secrets_length_past_the_block", file(true).Section().Secrets(kTlsk, Line(8), 4000).Out,
       SecretsWalk::Reading, 0, 0, 0, 1},
      {"pcap_not_pcapng", Bytes{0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       SecretsWalk::NotPcapng, 0, 0, 0, 0},
      {"block_length_below_its_header",
       [&] {
         Pcapng f = file(true).Section();
         f.U32(0x0000000A);
         f.U32(8);
         f.U32(8);
         return f.Secrets(kTlsk, Line(9)).Out;
       }(),
       SecretsWalk::Malformed, 0, 0, 0, 0},
      {"bad_byte_order_magic",
       [&] {
         Bytes out = file(true).Section().Secrets(kTlsk, Line(10)).Out;
         Bytes bad = file(true).Section().Out;
         bad[8] = 0x11;
         out.insert(out.end(), bad.begin(), bad.end());
         return out;
       }(),
       SecretsWalk::Malformed, 1, 1, 0, 0},
  };
  for (const Row& row : rows) {
    for (std::size_t piece :
         {row.File.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}}) {
      SCOPED_TRACE(std::string(row.Name) + " in pieces of " + std::to_string(piece));
      KeyStore store;
      KeyLogParser parser(store);
      SecretsBlockReader reader(parser);
      for (std::size_t at = 0; at < row.File.size(); at += piece) {
        const std::size_t n = std::min(piece, row.File.size() - at);
        (void)reader.Feed(std::span(row.File).subspan(at, n));
      }
      EXPECT_EQ(reader.State(), row.State);
      EXPECT_EQ(parser.Counts().Secrets, row.Secrets);
      EXPECT_EQ(store.Size(), row.Secrets);
      EXPECT_EQ(reader.Counts().TlsBlocks, row.TlsBlocks);
      EXPECT_EQ(reader.Counts().OtherSecrets, row.Other);
      EXPECT_EQ(reader.Counts().Unreadable, row.Unreadable);
    }
  }
}

TEST(SecretsBlockReader, ACaptureFileIsReadToItsEndOnlyWhenItIsAPcapng) {
  // Secrets before the first datagram and past the first MiB (the file is read in pieces).
  Pcapng big = Pcapng{true, {}}.Section().Interface().Secrets(kTlsk, Line(11));
  for (int i = 0; i < 900; ++i) big.Packet(1500);
  big.Secrets(kTlsk, Line(12) + Line(13)).Packet(60);
  struct Row {
    const char* Name;
    Bytes File;  // empty: no file
    SecretsWalk State;
    std::uint64_t Secrets, TlsBlocks;
  };
  const Row rows[] = {
      {"pcapng_secrets_at_its_start_and_past_a_mebibyte", big.Out, SecretsWalk::Reading, 3, 2},
      {"pcap", Bytes{0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0},
       SecretsWalk::NotPcapng, 0, 0},
      {"missing_file", {}, SecretsWalk::NotPcapng, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    orvanta::test::TempDir dir;
    if (!row.File.empty()) {
      std::ofstream(dir.Path() / "in", std::ios::binary)
          .write(reinterpret_cast<const char*>(row.File.data()),
                 static_cast<std::streamsize>(row.File.size()));
    }
    KeyStore store;
    KeyLogParser parser(store);
    SecretsBlockCounts counts;
    EXPECT_EQ(ReadSecretsOfFile(dir.Text("in"), parser, counts), row.State);
    EXPECT_EQ(store.Size(), row.Secrets);
    EXPECT_EQ(counts.TlsBlocks, row.TlsBlocks);
  }
}

}  // namespace
}  // namespace orvanta::tls
