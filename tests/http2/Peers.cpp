#include "tests/http2/Peers.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvanta::http2::test {

namespace {

nghttp2_nv Nv(const std::string& name, const std::string& value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
          value.size(), NGHTTP2_NV_FLAG_NONE};
}

std::vector<nghttp2_nv> Nvs(const Fields& fields) {
  std::vector<nghttp2_nv> out;
  for (const auto& [name, value] : fields) out.push_back(Nv(name, value));
  return out;
}

std::string Base64Url(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 |
                            (i + 1 < n ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                            (i + 2 < n ? bytes[i + 2] : 0u);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    if (i + 1 < n) out += kAlphabet[v >> 6 & 63];
    if (i + 2 < n) out += kAlphabet[v & 63];
  }
  return out;
}

struct SessionDeleter {
  void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
};
using Session = std::unique_ptr<nghttp2_session, SessionDeleter>;

/// Both peers' state while the conversation runs.
struct Run {
  Run(const Plan& p, Conversation& c) : plan(p), out(c) {}
  const Plan& plan;
  Conversation& out;
  nghttp2_session* client = nullptr;
  nghttp2_session* server = nullptr;

  struct Serving {
    const Answer* answer = nullptr;
    std::size_t sent = 0;
    Fields trailers;  // kept alive until libnghttp2 has copied them
  };
  std::map<std::int32_t, Serving> serving;
  std::map<std::int32_t, Fields> client_block;  // the header block being received
  std::map<std::int32_t, const Ask*> asks;
  std::map<std::int32_t, std::size_t> received;
  std::size_t closed = 0;
  std::size_t first_ask = 0;  // 1 when the first ask is the upgrade's request
  std::vector<bool> submitted = std::vector<bool>(plan.Asks.size());
  bool goaway_sent = false;
  bool failed = false;

  Side SideOf(nghttp2_session* s) const { return s == client ? Side::Client : Side::Server; }

  void Fail(const char* what, int code) {
    ADD_FAILURE() << what << ": " << nghttp2_strerror(code);
    failed = true;
  }

  const Answer* AnswerFor(const std::string& path) {
    const auto it = plan.Answers.find(path);
    if (it == plan.Answers.end()) {
      ADD_FAILURE() << "no answer planned for " << path;
      failed = true;
      return nullptr;
    }
    return &it->second;
  }

  void SubmitAnswer(std::int32_t stream, const Answer& answer) {
    if (answer.Informational != 0) {
      const Fields interim = {{":status", std::to_string(answer.Informational)}};
      const auto nva = Nvs(interim);
      const int rv = nghttp2_submit_headers(server, NGHTTP2_FLAG_NONE, stream, nullptr, nva.data(),
                                            nva.size(), nullptr);
      if (rv != 0) return Fail("submit_headers", rv);
    }
    Fields head = {{":status", std::to_string(answer.Status)}};
    head.insert(head.end(), answer.Headers.begin(), answer.Headers.end());
    const auto nva = Nvs(head);
    Serving& s = serving[stream];
    s.answer = &answer;
    nghttp2_data_provider provider{};
    provider.read_callback = ReadBody;
    const bool has_data = !answer.Body.empty() || !answer.Trailers.empty();
    const int rv = nghttp2_submit_response(server, stream, nva.data(), nva.size(),
                                           has_data ? &provider : nullptr);
    if (rv != 0) Fail("submit_response", rv);
  }

  void Respond(std::int32_t stream) {
    const auto path = out.Streams[static_cast<std::uint32_t>(stream)].Request;
    std::string target;
    for (const auto& [name, value] : path)
      if (name == ":path") target = value;
    if (plan.GoAwayLast != 0 && static_cast<std::uint32_t>(stream) > plan.GoAwayLast) {
      SendGoAway();
      return;
    }
    // An answer for the path and the request's Range value, when the plan has one.
    std::string key = target;
    for (const auto& [name, value] : path)
      if (name == "range" && plan.Answers.count(target + " " + value) != 0) key += " " + value;
    const Answer* answer = AnswerFor(key);
    if (answer == nullptr) return;
    for (const std::string& push_path : answer->Pushes) {
      const Answer* pushed = AnswerFor(push_path);
      if (pushed == nullptr) return;
      const Fields promise = {{":method", "GET"},
                              {":scheme", plan.Scheme},
                              {":authority", plan.Authority},
                              {":path", push_path}};
      const auto nva = Nvs(promise);
      const std::int32_t id = nghttp2_submit_push_promise(server, NGHTTP2_FLAG_NONE, stream,
                                                          nva.data(), nva.size(), nullptr);
      if (id < 0) return Fail("submit_push_promise", id);
      SubmitAnswer(id, *pushed);
    }
    SubmitAnswer(stream, *answer);
    if (plan.GoAwayLast != 0 && static_cast<std::uint32_t>(stream) == plan.GoAwayLast) SendGoAway();
  }

  void SubmitAsk(const Ask& ask) {
    Fields request = {{":method", ask.Method},
                      {":scheme", plan.Scheme},
                      {":authority", plan.Authority},
                      {":path", ask.Path}};
    request.insert(request.end(), ask.Headers.begin(), ask.Headers.end());
    const auto nva = Nvs(request);
    const std::int32_t id =
        nghttp2_submit_request(client, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    if (id < 0) return Fail("submit_request", id);
    asks[id] = &ask;
  }

  /// Submits the asks whose turn has come (Ask::After), each once.
  void SubmitDue() {
    for (std::size_t i = first_ask; i < plan.Asks.size(); ++i) {
      if (submitted[i] || plan.Asks[i].After > closed) continue;
      submitted[i] = true;
      SubmitAsk(plan.Asks[i]);
    }
  }

  void SendGoAway() {
    if (goaway_sent) return;
    goaway_sent = true;
    const int rv =
        nghttp2_submit_goaway(server, NGHTTP2_FLAG_NONE, static_cast<std::int32_t>(plan.GoAwayLast),
                              NGHTTP2_NO_ERROR, nullptr, 0);
    if (rv != 0) Fail("submit_goaway", rv);
  }

  static ssize_t ReadBody(nghttp2_session* session, std::int32_t stream, std::uint8_t* buf,
                          std::size_t length, std::uint32_t* data_flags,
                          nghttp2_data_source* /*source*/, void* user) {
    Run& run = *static_cast<Run*>(user);
    Serving& s = run.serving[stream];
    const Answer& a = *s.answer;
    std::size_t n = std::min(length, a.Body.size() - s.sent);
    if (run.plan.FrameSize != 0) n = std::min(n, run.plan.FrameSize);
    if (a.ResetCode != 0) {
      if (s.sent >= a.ResetAfter) {
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream, a.ResetCode);
        return NGHTTP2_ERR_DEFERRED;
      }
      n = std::min(n, a.ResetAfter - s.sent);
    }
    if (n > 0) std::memcpy(buf, a.Body.data() + s.sent, n);
    s.sent += n;
    if (s.sent == a.Body.size() && a.ResetCode == 0) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      if (!a.Trailers.empty()) {
        *data_flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        s.trailers = a.Trailers;
        const auto nva = Nvs(s.trailers);
        const int rv = nghttp2_submit_trailer(session, stream, nva.data(), nva.size());
        if (rv != 0) run.Fail("submit_trailer", rv);
      }
    }
    return static_cast<ssize_t>(n);
  }

  // --- callbacks of both sessions --------------------------------------------------------------

  static int OnBeginHeaders(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (session == run.client && frame->hd.type == NGHTTP2_HEADERS)
      run.client_block[frame->hd.stream_id].clear();
    if (session == run.client && frame->hd.type == NGHTTP2_PUSH_PROMISE) {
      PeerStream& p =
          run.out.Streams[static_cast<std::uint32_t>(frame->push_promise.promised_stream_id)];
      p.Pushed = true;
      p.Parent = static_cast<std::uint32_t>(frame->hd.stream_id);
    }
    return 0;
  }

  static int OnHeader(nghttp2_session* session, const nghttp2_frame* frame,
                      const std::uint8_t* name, std::size_t namelen, const std::uint8_t* value,
                      std::size_t valuelen, std::uint8_t /*flags*/, void* user) {
    Run& run = *static_cast<Run*>(user);
    std::pair<std::string, std::string> field(
        std::string(reinterpret_cast<const char*>(name), namelen),
        std::string(reinterpret_cast<const char*>(value), valuelen));
    if (session == run.server) {
      run.out.Streams[static_cast<std::uint32_t>(frame->hd.stream_id)].Request.push_back(field);
    } else if (frame->hd.type == NGHTTP2_PUSH_PROMISE) {
      run.out.Streams[static_cast<std::uint32_t>(frame->push_promise.promised_stream_id)]
          .Request.push_back(field);
    } else {
      run.client_block[frame->hd.stream_id].push_back(field);
    }
    return 0;
  }

  static int OnFrameRecv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Run& run = *static_cast<Run*>(user);
    const auto id = static_cast<std::uint32_t>(frame->hd.stream_id);
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (session == run.server) {
      if (frame->hd.type == NGHTTP2_HEADERS && end_stream) run.Respond(frame->hd.stream_id);
      return 0;
    }
    switch (frame->hd.type) {
      case NGHTTP2_HEADERS: {
        PeerStream& p = run.out.Streams[id];
        Fields& block = run.client_block[frame->hd.stream_id];
        const bool interim = !block.empty() && block.front().first == ":status" &&
                             block.front().second.size() == 3 && block.front().second[0] == '1';
        if (!interim || end_stream) {
          (p.Answered ? p.Trailers : p.Response) = block;
          p.Answered = true;
        }
        if (end_stream) p.EndStream = true;
        break;
      }
      case NGHTTP2_DATA:
        if (end_stream) run.out.Streams[id].EndStream = true;
        break;
      case NGHTTP2_RST_STREAM: {
        PeerStream& p = run.out.Streams[id];
        p.ResetSeen = true;
        p.ResetCode = frame->rst_stream.error_code;
        p.ResetBy = Side::Server;
        break;
      }
      case NGHTTP2_GOAWAY:
        run.out.GoAwayLast = static_cast<std::uint32_t>(frame->goaway.last_stream_id);
        break;
      default:
        break;
    }
    return 0;
  }

  static int OnDataChunk(nghttp2_session* session, std::uint8_t /*flags*/, std::int32_t stream,
                         const std::uint8_t* data, std::size_t len, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (session != run.client) return 0;
    Bytes& body = run.out.Streams[static_cast<std::uint32_t>(stream)].Body;
    body.insert(body.end(), data, data + len);
    const std::size_t got = run.received[stream] += len;
    const auto ask = run.asks.find(stream);
    if (ask != run.asks.end() && ask->second->CancelAfter != 0 && got >= ask->second->CancelAfter) {
      run.asks.erase(ask);
      const int rv = nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream, NGHTTP2_CANCEL);
      if (rv != 0) run.Fail("submit_rst_stream", rv);
    }
    return 0;
  }

  static int OnFrameSend(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (session == run.client && frame->hd.type == NGHTTP2_RST_STREAM) {
      PeerStream& p = run.out.Streams[static_cast<std::uint32_t>(frame->hd.stream_id)];
      if (!p.ResetSeen) {
        p.ResetSeen = true;
        p.ResetCode = frame->rst_stream.error_code;
        p.ResetBy = Side::Client;
      }
    }
    return 0;
  }

  static ssize_t ReadLength(nghttp2_session* /*session*/, std::uint8_t /*frame_type*/,
                            std::int32_t /*stream*/, std::int32_t session_window,
                            std::int32_t stream_window, std::uint32_t remote_max_frame,
                            void* /*user*/) {
    return std::min({static_cast<ssize_t>(session_window), static_cast<ssize_t>(stream_window),
                     static_cast<ssize_t>(remote_max_frame)});
  }

  static int OnStreamClose(nghttp2_session* session, std::int32_t /*stream*/,
                           std::uint32_t /*code*/, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (session != run.client) return 0;
    ++run.closed;
    if (run.plan.NewTableAfter != 0 && run.closed == run.plan.NewTableAfter) {
      const nghttp2_settings_entry iv[] = {
          {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, run.plan.NewTableSize}};
      const int rv = nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, iv, 1);
      if (rv != 0) run.Fail("submit_settings", rv);
    }
    run.SubmitDue();
    return 0;
  }

  static ssize_t SelectPadding(nghttp2_session* /*session*/, const nghttp2_frame* frame,
                               std::size_t max_payloadlen, void* user) {
    const Run& run = *static_cast<Run*>(user);
    return static_cast<ssize_t>(std::min(frame->hd.length + run.plan.Padding, max_payloadlen));
  }
};

}  // namespace

Bytes BodyBytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

Conversation Converse(const Plan& plan) {
  Conversation out;
  Run run(plan, out);

  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, Run::OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, Run::OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, Run::OnFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, Run::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, Run::OnFrameSend);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, Run::OnStreamClose);
  if (plan.Padding != 0)
    nghttp2_session_callbacks_set_select_padding_callback(callbacks, Run::SelectPadding);
  if (plan.ClientMaxFrame > 16384)
    nghttp2_session_callbacks_set_data_source_read_length_callback(callbacks, Run::ReadLength);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_max_deflate_dynamic_table_size(option, plan.EncoderTableMax);

  nghttp2_session* raw = nullptr;
  nghttp2_session_client_new2(&raw, callbacks, &run, option);
  Session client(raw);
  nghttp2_session_server_new2(&raw, callbacks, &run, option);
  Session server(raw);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_option_del(option);
  run.client = client.get();
  run.server = server.get();

  const nghttp2_settings_entry client_settings[] = {
      {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, plan.ClientTableSize},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, plan.ClientMaxFrame},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, plan.WindowSize},
  };
  const nghttp2_settings_entry server_settings[] = {
      {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, plan.ServerTableSize},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, plan.WindowSize},
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100000},
  };
  if (plan.Upgrade) {
    std::uint8_t payload[64];
    const ssize_t n = nghttp2_pack_settings_payload(payload, sizeof payload, client_settings, 3);
    EXPECT_GT(n, 0);
    out.UpgradeSettings = Base64Url(payload, static_cast<std::size_t>(n));
    EXPECT_EQ(
        nghttp2_session_upgrade2(client.get(), payload, static_cast<std::size_t>(n), 0, nullptr),
        0);
    EXPECT_EQ(
        nghttp2_session_upgrade2(server.get(), payload, static_cast<std::size_t>(n), 0, nullptr),
        0);
    EXPECT_FALSE(plan.Asks.empty());
    const Ask& ask = plan.Asks.front();
    out.UpgradeStream = 1;
    out.Streams[1].Request = {{":method", ask.Method},
                              {":scheme", "http"},
                              {":authority", plan.Authority},
                              {":path", ask.Path}};
    run.asks[1] = &ask;
    run.first_ask = 1;
  } else {
    nghttp2_submit_settings(client.get(), NGHTTP2_FLAG_NONE, client_settings, 3);
  }
  nghttp2_submit_settings(server.get(), NGHTTP2_FLAG_NONE, server_settings, 3);
  if (plan.WindowSize > 65535) {
    nghttp2_session_set_local_window_size(client.get(), NGHTTP2_FLAG_NONE, 0,
                                          static_cast<std::int32_t>(plan.WindowSize));
    nghttp2_session_set_local_window_size(server.get(), NGHTTP2_FLAG_NONE, 0,
                                          static_cast<std::int32_t>(plan.WindowSize));
  }
  if (plan.Upgrade) run.Respond(1);
  run.SubmitDue();

  // One frame of each side in turn, each received by the other at once: what one side sends
  // in answer to a frame follows that frame, as on a wire with no delay.
  nghttp2_session* order[2] = {client.get(), server.get()};
  nghttp2_session* peer[2] = {server.get(), client.get()};
  for (bool progress = true; progress && !run.failed;) {
    progress = false;
    for (int s = 0; s < 2 && !run.failed; ++s) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(order[s], &data);
      if (n < 0) {
        run.Fail("mem_send", static_cast<int>(n));
        break;
      }
      if (n == 0) continue;
      progress = true;
      Chunk chunk;
      chunk.From = static_cast<Side>(s);
      chunk.Data.assign(data, data + n);
      out.Sent[s].insert(out.Sent[s].end(), data, data + n);
      const ssize_t taken = nghttp2_session_mem_recv(peer[s], chunk.Data.data(), chunk.Data.size());
      if (taken != n) run.Fail("mem_recv", static_cast<int>(taken));
      out.Chunks.push_back(std::move(chunk));
    }
  }
  // Where each frame lies: the nine-byte headers walked from the start (after the preface).
  for (int s = 0; s < 2; ++s) {
    const Bytes& b = out.Sent[s];
    std::size_t at = s == 0 ? 24 : 0;
    if (s == 0) {
      EXPECT_TRUE(b.size() >= 24 && std::memcmp(b.data(), NGHTTP2_CLIENT_MAGIC, 24) == 0);
    }
    while (at + 9 <= b.size()) {
      FrameMark f;
      f.Offset = at;
      f.Length = std::uint32_t{b[at]} << 16 | std::uint32_t{b[at + 1]} << 8 | b[at + 2];
      f.Type = b[at + 3];
      f.Flags = b[at + 4];
      f.Stream = (std::uint32_t{b[at + 5]} << 24 | std::uint32_t{b[at + 6]} << 16 |
                  std::uint32_t{b[at + 7]} << 8 | b[at + 8]) &
                 0x7fffffffu;
      out.Frames[s].push_back(f);
      at += 9 + f.Length;
    }
    EXPECT_EQ(at, b.size()) << "frames of side " << s;
  }
  return out;
}

}  // namespace orvanta::http2::test
