// Converts a large generated "$"-framed capture and a large RTSP capture and copies the same
// files with cp, side by side in one run on the same disk, reporting wall time and peak memory
// of each (every step runs in its own process). Then decodes a large chunked, gzip-coded HTTP
// body with HttpBodyDecoder and the same gzip data with zcat, and checks both outputs byte for
// byte against the media the body was made from.
//
//   orv_convert_bench [FOLDER] [MEGABYTES] [BODY_MEGABYTES]   (defaults: ., 500, 100)
//   orv_convert_bench --http-body FOLDER BODY_MEGABYTES       (only the HTTP body row)
//   orv_convert_bench --make framed|rtsp PATH MEGABYTES      (only generate a capture)
//   orv_convert_bench --convert-one fixup|rtsp SOURCE TARGET  (one conversion)
//   orv_convert_bench --decode-one SOURCE TARGET              (one chunked gzip body)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "convert/AsfPacketSizeFixup.h"
#include "convert/ConversionDriver.h"
#include "convert/HttpBodyDecoder.h"
#include "convert/RtspStreamDecoder.h"
#include "util/Utf16.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kPacketSize = 3200;

// A stand-in ASF header with a File Properties Object naming 3,200-byte packets.
Bytes Header() {
  // The 30 bytes in front stand for the enclosing header object, the next 104 hold the File
  // Properties Object and the last 500 are filler, 634 bytes in all. Fields not written below keep
  // the fill value 0x30.
  Bytes b(30 + 104 + 500, 0x30);
  const std::uint8_t guid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  for (std::size_t i = 0; i < 16; ++i) b[30 + i] = guid[i];
  // Stores 32 bits with the low byte first, the order ASF uses for its integers.
  auto put = [&b](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // The object's size is a 64-bit field, written as two halves. The upper half has to be cleared
  // explicitly, because the fill would otherwise leave 0x30303030 there and make the size
  // enormous.
  put(30 + 16, 104);
  put(30 + 20, 0);
  put(30 + 92, kPacketSize);  // minimum data packet size
  put(30 + 96, kPacketSize);  // maximum data packet size
  return b;
}

// Packet i: used length between 2,000 and 3,200 bytes, first byte 0x82, no zero bytes.
Bytes Packet(std::uint32_t i) {
  // The multiplication wraps at 32 bits and scatters neighbouring indexes over the range: packet 0
  // gets 2,000 bytes, packet 1 gets 2000 + 20737779 % 1201 = 2,112. The result depends on `i`
  // alone, which lets main rebuild the last packet later to learn its length.
  const std::uint32_t length = 2000 + (i * 2654435761u >> 7) % 1201;
  Bytes b(length);
  for (std::uint32_t k = 0; k < length; ++k)
    b[k] = static_cast<std::uint8_t>(1 + (i + k * 7) % 250);
  b[0] = 0x82;
  return b;
}

// Standard Base64 with padding, three bytes to four characters. The 634-byte header leaves one
// byte over after 211 full groups, so its text is 848 characters long and ends in "==". Empty
// input gives an empty string.
std::string Base64(const Bytes& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero bits here; the '=' choices below then hide the characters
    // that would carry nothing but those zeros.
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) |
                            (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Reports nothing itself: a failed write stays recorded in the stream's state, which MakeHttpBody
// reads at its end.
void Write(std::ofstream& out, const Bytes& b) {
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Returns the number of packets written.
std::uint32_t MakeFramed(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Each record is a 12-byte head and its payload. The length field is little-endian and counts
  // everything after the first four bytes, that is, eight filler bytes and the payload: a
  // 2,000-byte packet gives 2,008, stored as D8 07.
  auto record = [&out](const Bytes& payload, char type) {
    Bytes head = {'$', static_cast<std::uint8_t>(type),
                  static_cast<std::uint8_t>(payload.size() + 8),
                  static_cast<std::uint8_t>((payload.size() + 8) >> 8)};
    head.resize(12, 0xEE);
    Write(out, head);
    Write(out, payload);
  };
  record(Header(), 'H');
  std::uint32_t i = 0;
  // The size is checked before each packet, so the last one may run past `bytes`. The header
  // record is counted neither in `written` nor in the returned number.
  for (std::uint64_t written = 0; written < bytes; ++i) {
    const Bytes p = Packet(i);
    record(p, 'D');
    written += p.size() + 12;
  }
  return i;
}

// Builds the capture as one side of an RTSP session: three text replies, the first carrying the
// ASF header as Base64 inside its SDP body, then the binary packets with a text message between
// them now and then. Returns the number of packets, as MakeFramed does.
std::uint32_t MakeRtsp(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string sdp =
      "v=0\r\na=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," + Base64(Header()) + "\r\n";
  // Content-Length must equal the SDP text's exact size, since the next reply follows it without a
  // separator. The blocksize is 3,220: the largest packet plus the 20 bytes of head that precede
  // each one.
  const std::string replies =
      "RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: " +
      std::to_string(sdp.size()) + "\r\n\r\n" + sdp +
      "RTSP/1.0 200 OK\r\nblocksize: " + std::to_string(kPacketSize + 20) +
      "\r\n\r\nRTSP/1.0 200 OK\r\nSession: 1\r\n\r\n";
  out.write(replies.data(), static_cast<std::streamsize>(replies.size()));
  std::uint32_t i = 0;
  for (std::uint64_t written = 0; written < bytes; ++i) {
    const Bytes p = Packet(i);
    // The 20-byte head is four bytes of "$" framing and 16 more that the length field includes.
    // Unlike in MakeFramed the length is big-endian: a 2,000-byte packet gives 2,016, stored as 07
    // E0.
    Bytes head(20, 0x80);
    head[0] = '$';
    // The first packet alone goes out on channel 0, the others on channel 1, so the capture holds
    // interleaved data of both channels.
    head[1] = i == 0 ? 0 : 1;
    head[2] = static_cast<std::uint8_t>((p.size() + 16) >> 8);
    head[3] = static_cast<std::uint8_t>(p.size() + 16);
    Write(out, head);
    Write(out, p);
    written += p.size() + 20;
    // Places a text request between two binary packets, first after packet 9,999, so that the
    // decoder has to switch from framing to text and back in mid-stream. These bytes are not added
    // to `written`.
    if (i % 10000 == 9999) {
      const std::string message = "SET_PARAMETER rtsp://h/s RTSP/1.0\r\nCSeq: 9\r\n\r\n";
      out.write(message.data(), static_cast<std::streamsize>(message.size()));
    }
  }
  return i;
}

// Result of one child process. A status of -1 means that it did not exit normally, for example
// because a signal ended it.
struct Measure {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
};

// Runs a program found through PATH and waits for it. The time spans fork, exec and exit, so
// process start-up is part of the figure for both sides of a comparison.
Measure RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which outlive the exec call; execvp needs the
  // null pointer after the last one.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // execvp returns only when it fails. _exit then ends the child without flushing the stdio
    // buffers copied from the parent, which would print pending table text twice; 127 is the
    // shell's code for a command that was not found.
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Measure m;
  int status = 0;
  rusage usage{};
  // wait4 yields the usage of this one child, whereas getrusage with RUSAGE_CHILDREN would give
  // the largest peak among all children so far. Linux reports ru_maxrss in kilobytes.
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kb = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// Body of the --convert-one child, whose return value becomes the exit code that RunChild reads.
// Any kind other than "rtsp" selects the fixup. RunConverter takes the target before the source,
// the reverse of the command line.
int ConvertOne(const std::string& kind, const std::string& source, const std::string& target) {
  using namespace orvanta;
  convert::AsfPacketSizeFixup fixup;
  convert::RtspStreamDecoder rtsp;
  convert::StreamConverter& converter =
      kind == "rtsp" ? static_cast<convert::StreamConverter&>(rtsp) : fixup;
  return convert::RunConverter(converter, util::FromUtf8(target), util::FromUtf8(source)) == 0 ? 0
                                                                                               : 1;
}

// Body of the --decode-one child. Two conditions must hold for exit code 0: the run itself
// succeeded, and the decoder's report, read after the run, names no damage to the body.
int DecodeOne(const std::string& source, const std::string& target) {
  using namespace orvanta;
  convert::HttpBodyDecoder decoder(true, convert::ContentCoding::Gzip);
  if (convert::RunConverter(decoder, util::FromUtf8(target), util::FromUtf8(source)) != 0) return 1;
  return decoder.Report().Damage == convert::BodyDamage::None ? 0 : 1;
}

// Media that compresses about two to one: each byte one of 16 values, in runs of pseudo-random
// length.
void MakeMedia(Bytes& piece, std::uint64_t& state) {
  // A xorshift generator drives the data. Its state must not be zero, as it would then stay zero;
  // the caller keeps it between pieces, so the media continues instead of repeating. The low two
  // bits choose a run of 1 to 4 bytes, bits 8 to 11 a value from 0x41 to 0x50, and the last run is
  // cut to fit the piece.
  for (std::size_t i = 0; i < piece.size();) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const std::size_t run = std::min<std::size_t>(1 + (state & 3), piece.size() - i);
    for (std::size_t k = 0; k < run; ++k)
      piece[i + k] = static_cast<std::uint8_t>(0x41 + ((state >> 8) & 15));
    i += run;
  }
}

// Three files made from the same content: the plain media to compare with, the gzip stream that
// zcat reads, and the chunked form that the decoder reads.
struct HttpBody {
  fs::path Media, Gzip, Chunked;
};

// Writes the media, its gzip stream and that stream in chunks of changing sizes (some size
// lines with an extension, a trailer at the end), until the gzip stream holds `bytes`.
bool MakeHttpBody(const HttpBody& body, std::uint64_t bytes) {
  std::ofstream media(body.Media, std::ios::binary | std::ios::trunc);
  std::ofstream gzip(body.Gzip, std::ios::binary | std::ios::trunc);
  std::ofstream chunked(body.Chunked, std::ios::binary | std::ios::trunc);
  z_stream z{};
  // Window bits of 31 are 15 for the largest window plus 16, which asks zlib for a gzip header and
  // trailer instead of its own wrapper.
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // The sizes range from a single byte to well over 64 KB, so that chunk borders fall at uneven
  // places in the gzip stream.
  const std::size_t kSizes[] = {8000, 16384, 1, 65543, 4096, 300000};
  std::size_t k = 0;
  // Writes the same bytes to both files, plain and chunked. With `n` at 0 no chunk is written,
  // which matters because a chunk of size zero would end the body early. `k` runs on between
  // calls; at k = 0 a full first chunk has the size line "1f40;name=value".
  auto put_chunks = [&](const std::uint8_t* data, std::size_t n) {
    gzip.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    while (n > 0) {
      const std::size_t take = std::min(n, kSizes[k % std::size(kSizes)]);
      const std::string line = (std::ostringstream() << std::hex << take).str() +
                               (k % 3 == 0 ? ";name=value" : "") + "\r\n";
      chunked << line;
      chunked.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(take));
      chunked << "\r\n";
      data += take;
      n -= take;
      ++k;
    }
  };
  Bytes piece(1 << 20), out(1 << 20);
  std::uint64_t state = 88172645463325252ull;
  int rc = Z_OK;
  for (bool finish = false; rc != Z_STREAM_END;) {
    // total_out counts compressed bytes, so the target applies to the gzip stream and the media
    // grows larger than that. Once it is reached, no new piece is fed and deflate is told to
    // finish.
    finish = z.total_out >= bytes;
    if (!finish) {
      MakeMedia(piece, state);
      Write(media, piece);
      z.next_in = piece.data();
      z.avail_in = static_cast<uInt>(piece.size());
    }
    // A full output buffer means deflate may hold more, so it is called again until it leaves
    // room; by then the whole piece has been consumed and can be overwritten. When finishing, the
    // loop also goes on until Z_STREAM_END.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
      put_chunks(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (finish && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  chunked << "0\r\nX-Checksum: none\r\n\r\n";
  return media.good() && gzip.good() && chunked.good();
}

bool SameFiles(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // A failed size query returns the largest integer, which differs from any real size; if both
  // queries fail the values match, and `ec` makes the result false.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  std::vector<char> buffer_a(1 << 20), buffer_b(1 << 20);
  while (in_a && in_b) {
    // The last read usually comes up short and sets the stream's fail state, but gcount still
    // tells how much arrived, so that remainder is compared before the loop ends.
    in_a.read(buffer_a.data(), static_cast<std::streamsize>(buffer_a.size()));
    in_b.read(buffer_b.data(), static_cast<std::streamsize>(buffer_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        !std::equal(buffer_a.begin(), buffer_a.begin() + in_a.gcount(), buffer_b.begin())) {
      return false;
    }
  }
  return true;
}

// The HTTP body row: HttpBodyDecoder on the chunked gzip body against zcat on its gzip stream,
// best of five, both outputs compared with the media after every round. Returns the failures.
int BenchHttpBody(const fs::path& work, std::uint64_t megabytes, const std::string& self) {
  const HttpBody body{work / "media.flv", work / "body.gz", work / "body.chunked"};
  std::printf("\ngenerating a %llu MB chunked gzip body in %s ...\n",
              static_cast<unsigned long long>(megabytes), work.c_str());
  if (!MakeHttpBody(body, megabytes << 20)) return 1;
  constexpr int kRounds = 5;
  const fs::path by_zcat = work / "zcat.out";
  const fs::path decoded = work / "decoded.out";
  // The huge starting time lets the first round replace it.
  Measure best_zcat{1e9, 0, 0}, best_decode{1e9, 0, 0};
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The paths reach the shell as $0 and $1 instead of being pasted into the command, so spaces
    // or quotes in them do no harm. exec replaces the shell, leaving no extra process beside the
    // one measured.
    const Measure zc =
        RunChild({"sh", "-c", "exec zcat < \"$0\" > \"$1\"", body.Gzip.string(), by_zcat.string()});
    const Measure dc = RunChild({self, "--decode-one", body.Chunked.string(), decoded.string()});
    // A round can add two failures, one for an exit code and one for differing output.
    if (zc.status != 0 || dc.status != 0) ++failures;
    if (!SameFiles(by_zcat, body.Media) || !SameFiles(decoded, body.Media)) {
      std::fprintf(stderr, "round %d: an output differs from the media\n", round);
      ++failures;
    }
    if (zc.seconds < best_zcat.seconds) best_zcat = zc;
    if (dc.seconds < best_decode.seconds) best_decode = dc;
    best_zcat.max_rss_kb = std::max(best_zcat.max_rss_kb, zc.max_rss_kb);
    best_decode.max_rss_kb = std::max(best_decode.max_rss_kb, dc.max_rss_kb);
    // Removing the outputs makes each round create its files anew instead of overwriting old ones.
    fs::remove(by_zcat);
    fs::remove(decoded);
  }
  const double body_mb = static_cast<double>(fs::file_size(body.Chunked)) / (1 << 20);
  const double media_mb = static_cast<double>(fs::file_size(body.Media)) / (1 << 20);
  std::printf(
      "\n| body | body MB | media MB | zcat s (best of %d) | decode s (best of %d) | "
      "decode / zcat | decode media MB/s | zcat peak RSS KB | decode peak RSS KB | outputs |\n",
      kRounds, kRounds);
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  std::printf(
      "| chunked + gzip (HttpBodyDecoder) | %.1f | %.1f | %.3f | %.3f | %.2f | %.0f | %ld | %ld | "
      "%s |\n",
      body_mb, media_mb, best_zcat.seconds, best_decode.seconds,
      best_decode.seconds / best_zcat.seconds, media_mb / best_decode.seconds, best_zcat.max_rss_kb,
      best_decode.max_rss_kb, failures == 0 ? "both equal to the media, every round" : "FAILED");
  fs::remove(body.Media);
  fs::remove(body.Gzip);
  fs::remove(body.Chunked);
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes come first: the benchmark starts this same executable again with these
  // arguments, so their argument order must match the RunChild calls.
  if (argc == 5 && std::strcmp(argv[1], "--convert-one") == 0) {
    return ConvertOne(argv[2], argv[3], argv[4]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--decode-one") == 0) return DecodeOne(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--http-body") == 0) {
    const fs::path work = fs::path(argv[2]) / "orvanta-convert-bench";
    fs::create_directories(work);
    const int failures = BenchHttpBody(work, std::strtoull(argv[3], nullptr, 10),
                                       fs::read_symlink("/proc/self/exe").string());
    // Removes the folder only when it is empty, which it is once BenchHttpBody has deleted its
    // files.
    fs::remove(work);
    return failures == 0 ? 0 : 1;
  }
  if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {  // --make framed|rtsp PATH MEGABYTES
    const std::uint64_t size = std::strtoull(argv[4], nullptr, 10) << 20;
    std::string(argv[2]) == "rtsp" ? MakeRtsp(argv[3], size) : MakeFramed(argv[3], size);
    return 0;
  }
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  const std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
  const std::uint64_t body_megabytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100;
  const fs::path work = folder / "orvanta-convert-bench";
  fs::create_directories(work);
  // The resolved path of the running executable, so that the children start the same program
  // whatever name or PATH look-up launched it.
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  // One row of the table: `converter` is the word handed to --convert-one, and `packets` is filled
  // in after generation for the size check.
  struct Kind {
    const char* name;
    const char* converter;
    fs::path input;
    std::uint32_t packets;
  };
  std::vector<Kind> kinds = {
      {"\"$\"-framed stream (AsfPacketSizeFixup)", "fixup", work / "framed.wmv", 0},
      {"RTSP capture (RtspStreamDecoder)", "rtsp", work / "rtsp.wmv", 0}};
  std::printf("generating %llu MB captures in %s ...\n", static_cast<unsigned long long>(megabytes),
              work.c_str());
  kinds[0].packets = MakeFramed(kinds[0].input, megabytes << 20);
  kinds[1].packets = MakeRtsp(kinds[1].input, megabytes << 20);

  constexpr int kRounds = 5;
  std::printf(
      "\n| capture | input MB | packets | cp s (best of %d) | convert s (best of %d) | "
      "convert / cp | cp peak RSS KB | convert peak RSS KB | output MB |\n",
      kRounds, kRounds);
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  int failures = 0;
  for (const auto& k : kinds) {
    const fs::path copy = work / "copy.out";
    const fs::path converted = work / "converted.out";
    Measure best_cp{1e9, 0, 0}, best_convert{1e9, 0, 0};
    std::uint64_t output_size = 0;
    // --reflink=never makes cp copy the data even on file systems that could share the blocks,
    // which would make the baseline nearly free.
    for (int round = 0; round < kRounds; ++round) {
      // Side by side: cp and the converter read the same file from the same disk in turn.
      const Measure cp = RunChild({"cp", "--reflink=never", k.input.string(), copy.string()});
      const Measure cv =
          RunChild({self, "--convert-one", k.converter, k.input.string(), converted.string()});
      if (cp.status != 0 || cv.status != 0) ++failures;
      if (cp.seconds < best_cp.seconds) best_cp = cp;
      if (cv.seconds < best_convert.seconds) best_convert = cv;
      best_cp.max_rss_kb = std::max(best_cp.max_rss_kb, cp.max_rss_kb);
      best_convert.max_rss_kb = std::max(best_convert.max_rss_kb, cv.max_rss_kb);
      output_size = fs::file_size(converted);
      fs::remove(copy);
      fs::remove(converted);
    }
    // Expected: header + (n - 1) full slots + the last packet's used length.
    const std::uint64_t expected =
        Header().size() + std::uint64_t{k.packets - 1} * kPacketSize + Packet(k.packets - 1).size();
    // Every packet but the last is expected to fill a whole 3,200-byte slot. With packets 0 and 1
    // alone that is 634 + 3200 + 2112 = 5,946 bytes. Only the length is compared, and it is that
    // of the last round's output.
    if (output_size != expected) {
      std::fprintf(stderr, "%s: output of %llu bytes, expected %llu\n", k.name,
                   static_cast<unsigned long long>(output_size),
                   static_cast<unsigned long long>(expected));
      ++failures;
    }
    std::printf("| %s | %.0f | %u | %.3f | %.3f | %.2f | %ld | %ld | %.0f |\n", k.name,
                static_cast<double>(fs::file_size(k.input)) / (1 << 20), k.packets, best_cp.seconds,
                best_convert.seconds, best_convert.seconds / best_cp.seconds, best_cp.max_rss_kb,
                best_convert.max_rss_kb, static_cast<double>(output_size) / (1 << 20));
    // Frees the disk space of this capture before the HTTP body files are generated.
    fs::remove(k.input);
  }
  failures += BenchHttpBody(work, body_megabytes, self);
  fs::remove(work);
  return failures == 0 ? 0 : 1;
}
