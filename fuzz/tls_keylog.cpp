// The key log parser on any text: fed whole and fed in pieces of a size the input chooses, it
// reads the same lines into the same store; every line falls into exactly one count.
//   input: 0 piece size (u8) | 1 key log text

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "tls/KeyLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvanta;
  fuzz::InputReader in(data, size);
  const std::size_t piece = in.U8() % 64 + 1;
  const auto text = in.Rest();

  tls::KeyStore whole_store;
  tls::KeyLogParser whole(whole_store);
  whole.Feed(text);
  whole.Finish();
  tls::KeyStore store;
  tls::KeyLogParser pieces(store);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    pieces.Feed(text.subspan(at, std::min(piece, text.size() - at)));
  }
  pieces.Finish();

  const auto& a = whole.Counts();
  const auto& b = pieces.Counts();
  FUZZ_CHECK(a.Lines == b.Lines && a.Secrets == b.Secrets && a.Ignored == b.Ignored &&
             a.Malformed == b.Malformed);
  FUZZ_CHECK(a.Lines == a.Secrets + a.Ignored + a.Malformed);
  FUZZ_CHECK(whole_store.Size() == store.Size() && whole_store.Generation() == store.Generation());
  FUZZ_CHECK(store.Size() <= a.Secrets);
  return 0;
}
