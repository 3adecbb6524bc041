// Serves the bulk FLV body (tests/e2e/BulkBody.h) over HTTP/1.0 on 127.0.0.1, for the
// full-speed capture tests.
//
// Usage: orv_e2e_bulk_server PORTFILE SIZE [RATE]
//   PORTFILE  gets the port number once the server listens
//   SIZE      body bytes of every response
//   RATE      bytes per second to send at most; 0 or none for as fast as the peer takes them
// Every connection gets one response, whatever it asked for, on a thread of its own; the
// server runs until it is ended.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/BulkBody.h"

namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the request head (up to its blank line, at most 16 KiB); false when the peer left.
bool ReadRequest(int fd) {
  std::string head;
  char chunk[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

void Serve(int fd, std::uint64_t size, std::uint64_t rate) {
  if (!ReadRequest(fd)) return;
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " + std::to_string(size) +
      "\r\nConnection: close\r\n\r\n";
  if (!WriteAll(fd, reinterpret_cast<const std::uint8_t*>(head.data()), head.size())) return;
  std::vector<std::uint8_t> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t sent = 0; sent < size;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - sent));
    orvanta::test::FillBulkBody(sent, std::span(buffer.data(), n));
    if (!WriteAll(fd, buffer.data(), n)) return;
    sent += n;
    if (rate > 0) {
      const auto due = start + std::chrono::microseconds(sent * 1000000 / rate);
      std::this_thread::sleep_until(due);
    }
  }
  shutdown(fd, SHUT_WR);
  // Until the peer has read everything and closed.
  char drain[4096];
  while (read(fd, drain, sizeof drain) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORTFILE SIZE [RATE]\n", argv[0]);
    return 2;
  }
  const std::string port_file = argv[1];
  const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
  const std::uint64_t rate = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  const std::string temporary = port_file + ".tmp";
  if (std::FILE* f = std::fopen(temporary.c_str(), "w")) {
    std::fprintf(f, "%u", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fclose(f);
  }
  std::rename(temporary.c_str(), port_file.c_str());
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread([fd, size, rate] {
      Serve(fd, size, rate);
      close(fd);
    }).detach();
  }
}
