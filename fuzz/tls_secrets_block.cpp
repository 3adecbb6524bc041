// The pcapng secrets-block reader on any file: whole and in pieces of a size the input
// chooses, it ends in the same state with the same blocks and secrets.
//   input: 0 piece size (u8) | 1 the file's bytes

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "tls/SecretsBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::InputReader in(data, size);
  const std::size_t piece = in.U8() % 128 + 1;
  const auto file = in.Rest();

  tls::KeyStore whole_store;
  tls::KeyLogParser whole_parser(whole_store);
  tls::SecretsBlockReader whole(whole_parser);
  (void)whole.Feed(file);
  tls::KeyStore store;
  tls::KeyLogParser parser(store);
  tls::SecretsBlockReader pieces(parser);
  for (std::size_t at = 0; at < file.size(); at += piece) {
    (void)pieces.Feed(file.subspan(at, std::min(piece, file.size() - at)));
  }
  FUZZ_CHECK(whole.State() == pieces.State());
  FUZZ_CHECK(whole.Counts().Blocks == pieces.Counts().Blocks);
  FUZZ_CHECK(whole.Counts().TlsBlocks == pieces.Counts().TlsBlocks);
  FUZZ_CHECK(whole.Counts().Unreadable == pieces.Counts().Unreadable);
  FUZZ_CHECK(whole_parser.Counts().Secrets == parser.Counts().Secrets);
  FUZZ_CHECK(whole_store.Size() == store.Size());
  return 0;
}
