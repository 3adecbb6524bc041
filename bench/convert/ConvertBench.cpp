// Converts a large generated "$"-framed capture and a large RTSP capture and copies the same
// files with cp, side by side in one run on the same disk, reporting wall time and peak memory
// of each (every step runs in its own process).
//
//   orv_convert_bench [FOLDER] [MEGABYTES]     (defaults: the current folder, 500)
//   orv_convert_bench --make framed|rtsp PATH MEGABYTES      (only generate a capture)
//   orv_convert_bench --convert-one fixup|rtsp SOURCE TARGET  (one conversion)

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
#include <string>
#include <vector>

#include "convert/AsfPacketSizeFixup.h"
#include "convert/ConversionDriver.h"
#include "convert/RtspStreamDecoder.h"
#include "util/Utf16.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kPacketSize = 3200;

// A stand-in ASF header with a File Properties Object naming 3,200-byte packets.
Bytes Header() {
  Bytes b(30 + 104 + 500, 0x30);
  const std::uint8_t guid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  for (std::size_t i = 0; i < 16; ++i) b[30 + i] = guid[i];
  auto put = [&b](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(30 + 16, 104);
  put(30 + 20, 0);
  put(30 + 92, kPacketSize);  // minimum data packet size
  put(30 + 96, kPacketSize);  // maximum data packet size
  return b;
}

// Packet i: used length between 2,000 and 3,200 bytes, first byte 0x82, no zero bytes.
Bytes Packet(std::uint32_t i) {
  const std::uint32_t length = 2000 + (i * 2654435761u >> 7) % 1201;
  Bytes b(length);
  for (std::uint32_t k = 0; k < length; ++k)
    b[k] = static_cast<std::uint8_t>(1 + (i + k * 7) % 250);
  b[0] = 0x82;
  return b;
}

std::string Base64(const Bytes& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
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

void Write(std::ofstream& out, const Bytes& b) {
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Returns the number of packets written.
std::uint32_t MakeFramed(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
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
  for (std::uint64_t written = 0; written < bytes; ++i) {
    const Bytes p = Packet(i);
    record(p, 'D');
    written += p.size() + 12;
  }
  return i;
}

std::uint32_t MakeRtsp(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string sdp =
      "v=0\r\na=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," + Base64(Header()) + "\r\n";
  const std::string replies =
      "RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: " +
      std::to_string(sdp.size()) + "\r\n\r\n" + sdp +
      "RTSP/1.0 200 OK\r\nblocksize: " + std::to_string(kPacketSize + 20) +
      "\r\n\r\nRTSP/1.0 200 OK\r\nSession: 1\r\n\r\n";
  out.write(replies.data(), static_cast<std::streamsize>(replies.size()));
  std::uint32_t i = 0;
  for (std::uint64_t written = 0; written < bytes; ++i) {
    const Bytes p = Packet(i);
    Bytes head(20, 0x80);
    head[0] = '$';
    head[1] = i == 0 ? 0 : 1;
    head[2] = static_cast<std::uint8_t>((p.size() + 16) >> 8);
    head[3] = static_cast<std::uint8_t>(p.size() + 16);
    Write(out, head);
    Write(out, p);
    written += p.size() + 20;
    if (i % 10000 == 9999) {
      const std::string message = "SET_PARAMETER rtsp://h/s RTSP/1.0\r\nCSeq: 9\r\n\r\n";
      out.write(message.data(), static_cast<std::streamsize>(message.size()));
    }
  }
  return i;
}

struct Measure {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
};

Measure RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Measure m;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.max_rss_kb = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

int ConvertOne(const std::string& kind, const std::string& source, const std::string& target) {
  using namespace orvanta;
  convert::AsfPacketSizeFixup fixup;
  convert::RtspStreamDecoder rtsp;
  convert::StreamConverter& converter =
      kind == "rtsp" ? static_cast<convert::StreamConverter&>(rtsp) : fixup;
  return convert::RunConverter(converter, util::FromUtf8(target), util::FromUtf8(source)) == 0 ? 0
                                                                                               : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--convert-one") == 0) {
    return ConvertOne(argv[2], argv[3], argv[4]);
  }
  if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {  // --make framed|rtsp PATH MEGABYTES
    const std::uint64_t size = std::strtoull(argv[4], nullptr, 10) << 20;
    std::string(argv[2]) == "rtsp" ? MakeRtsp(argv[3], size) : MakeFramed(argv[3], size);
    return 0;
  }
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  const std::uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
  const fs::path work = folder / "orvanta-convert-bench";
  fs::create_directories(work);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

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
    fs::remove(k.input);
  }
  fs::remove(work);
  return failures == 0 ? 0 : 1;
}
