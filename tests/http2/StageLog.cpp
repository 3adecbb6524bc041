#include "tests/http2/StageLog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvanta::http2::test {

namespace {

/// The User value the log gives each stream, to see it come back with every event.
std::uint64_t UserOf(std::uint32_t id) {
  return std::uint64_t{id} * 7 + 1;
}

}  // namespace

Fields FieldsOf(const HeaderBlock& block) {
  Fields out;
  for (std::size_t i = 0; i < block.Size(); ++i) {
    const HeaderField f = block.Field(i);
    out.emplace_back(std::string(f.Name), std::string(f.Value));
  }
  return out;
}

StageStream* StageLog::Live(StreamSlot& stream, const char* event) {
  const auto it = Streams.find(stream.Id);
  if (it == Streams.end()) {
    Problems.push_back(std::string(event) + " before OnRequest on " + std::to_string(stream.Id));
    return nullptr;
  }
  if (it->second.Ended) {
    Problems.push_back(std::string(event) + " after the end of " + std::to_string(stream.Id));
    return nullptr;
  }
  if (stream.User != UserOf(stream.Id))
    Problems.push_back(std::string(event) + ": User not kept on " + std::to_string(stream.Id));
  return &it->second;
}

void StageLog::OnRequest(StreamSlot& stream, const HeaderBlock& request, const RequestInfo& info) {
  if (Streams.count(stream.Id) != 0) {
    Problems.push_back("second OnRequest on " + std::to_string(stream.Id));
    return;
  }
  if (stream.User != 0) Problems.push_back("User not 0 at OnRequest");
  stream.User = UserOf(stream.Id);
  StageStream& s = Streams[stream.Id];
  s.RequestState = request.State();
  s.Request = FieldsOf(request);
  s.Info = info;
}

void StageLog::OnResponse(StreamSlot& stream, const HeaderBlock& response) {
  StageStream* s = Live(stream, "OnResponse");
  if (s == nullptr) return;
  if (s->Answered) Problems.push_back("second OnResponse on " + std::to_string(stream.Id));
  s->Answered = true;
  s->ResponseState = response.State();
  s->Response = FieldsOf(response);
}

void StageLog::OnBody(StreamSlot& stream, std::uint64_t offset,
                      std::span<const std::uint8_t> bytes) {
  StageStream* s = Live(stream, "OnBody");
  if (s == nullptr) return;
  if (!s->Answered || s->HasTrailers)
    Problems.push_back("body outside the response on " + std::to_string(stream.Id));
  if (offset != s->Body.size())
    Problems.push_back("body offset gap on " + std::to_string(stream.Id));
  if (bytes.empty()) Problems.push_back("empty body piece on " + std::to_string(stream.Id));
  s->Body.insert(s->Body.end(), bytes.begin(), bytes.end());
}

void StageLog::OnBodyHole(StreamSlot& stream, std::uint64_t offset, std::uint64_t length) {
  StageStream* s = Live(stream, "OnBodyHole");
  if (s == nullptr) return;
  if (offset != s->Body.size())
    Problems.push_back("hole offset gap on " + std::to_string(stream.Id));
  // Pieces of one hole (fed in parts) make one range.
  if (!s->Holes.empty() && s->Holes.back().first + s->Holes.back().second == offset) {
    s->Holes.back().second += length;
  } else {
    s->Holes.emplace_back(offset, length);
  }
  s->Body.resize(s->Body.size() + length);
}

void StageLog::OnTrailers(StreamSlot& stream, const HeaderBlock& trailers) {
  StageStream* s = Live(stream, "OnTrailers");
  if (s == nullptr) return;
  if (!s->Answered || s->HasTrailers)
    Problems.push_back("trailers out of order on " + std::to_string(stream.Id));
  s->HasTrailers = true;
  s->Trailers = FieldsOf(trailers);
}

void StageLog::OnStreamEnd(StreamSlot& stream, const StreamEnd& end) {
  StageStream* s = Live(stream, "OnStreamEnd");
  if (s == nullptr) return;
  s->Ended = true;
  s->End = end;
}

void StageLog::OnFault(Side side, DirectionFault fault, std::uint64_t offset) {
  for (const Fault& f : Faults)
    if (f.From == side && f.What == fault) Problems.push_back("fault reported twice");
  Faults.push_back({side, fault, offset});
}

std::string StageLog::Summary() const {
  std::string out;
  const auto fields = [&out](const Fields& f) {
    for (const auto& [name, value] : f) out.append(name).append("=").append(value).append(";");
    out.append("\n");
  };
  for (const auto& [id, s] : Streams) {
    out.append("stream ").append(std::to_string(id)).append(" request ");
    out.append(std::to_string(static_cast<int>(s.RequestState))).append(" ");
    out.append(std::to_string(static_cast<int>(s.Info.Origin))).append(" ");
    out.append(std::to_string(s.Info.Parent)).append(" ");
    fields(s.Request);
    out.append(s.Answered ? "response " : "no response ");
    out.append(std::to_string(static_cast<int>(s.ResponseState))).append(" ");
    fields(s.Response);
    out.append(s.HasTrailers ? "trailers " : "no trailers ");
    fields(s.Trailers);
    out.append("body ").append(std::to_string(s.Body.size())).append(" ");
    std::uint64_t sum = 0;
    for (const std::uint8_t b : s.Body) sum = sum * 31 + b;
    out.append(std::to_string(sum));
    for (const auto& [at, n] : s.Holes)
      out.append(" hole ").append(std::to_string(at)).append("+").append(std::to_string(n));
    out.append(s.Ended ? " end " : " open ");
    out.append(std::to_string(static_cast<int>(s.End.Reason))).append(" ");
    out.append(std::to_string(s.End.Code)).append(" ");
    out.append(std::to_string(static_cast<int>(s.End.By))).append("\n");
  }
  for (const Fault& f : Faults) {
    out.append("fault ").append(std::to_string(static_cast<int>(f.From))).append(" ");
    out.append(std::to_string(static_cast<int>(f.What))).append(" ");
    out.append(std::to_string(f.Offset)).append("\n");
  }
  return out;
}

void Feed(Connection& connection, const Conversation& c, std::size_t piece,
          const std::vector<Hole>& holes) {
  std::uint64_t at[2] = {0, 0};
  for (const Chunk& chunk : c.Chunks) {
    const int s = static_cast<int>(chunk.From);
    util::ByteSink& sink = chunk.From == Side::Client ? connection.Client() : connection.Server();
    const std::size_t step = piece == 0 ? chunk.Data.size() : piece;
    for (std::size_t from = 0; from < chunk.Data.size(); from += step) {
      const std::size_t to = std::min(chunk.Data.size(), from + step);
      // Within [from, to): bytes, except where a hole of this side lies.
      std::uint64_t pos = at[s] + from;
      const std::uint64_t end = at[s] + to;
      while (pos < end) {
        std::uint64_t next = end;
        bool in_hole = false;
        for (const Hole& h : holes) {
          if (h.From != chunk.From) continue;
          if (h.Offset <= pos && pos < h.Offset + h.Length) {
            in_hole = true;
            next = std::min(end, h.Offset + h.Length);
            break;
          }
          if (h.Offset > pos) next = std::min(next, h.Offset);
        }
        if (in_hole) {
          sink.OnHole(pos, next - pos);
        } else {
          const std::size_t first = static_cast<std::size_t>(pos - at[s]);
          sink.OnBytes(pos, std::span<const std::uint8_t>(chunk.Data.data() + first,
                                                          static_cast<std::size_t>(next - pos)));
        }
        pos = next;
      }
    }
    at[s] += chunk.Data.size();
  }
  connection.Client().OnEnd(at[0], util::StreamEnd::Fin);
  connection.Server().OnEnd(at[1], util::StreamEnd::Fin);
}

StreamEnd ExpectedEnd(std::uint32_t id, const PeerStream& p, const Conversation& c) {
  StreamEnd end;
  if (p.ResetSeen) {
    end.Reason = EndReason::Reset;
    end.Code = p.ResetCode;
    end.By = p.ResetBy;
  } else if (p.EndStream) {
    end.Reason = EndReason::Complete;
  } else if (id % 2 == 1 && id > c.GoAwayLast) {
    end.Reason = EndReason::GoAway;
    end.By = Side::Server;
  } else {
    end.Reason = EndReason::ConnectionEnd;
  }
  return end;
}

void ExpectSameAsPeers(const StageLog& log, const Conversation& c) {
  for (const std::string& problem : log.Problems) ADD_FAILURE() << problem;
  for (const auto& [id, p] : c.Streams) {
    SCOPED_TRACE("stream " + std::to_string(id));
    const auto it = log.Streams.find(id);
    if (it == log.Streams.end()) {
      ADD_FAILURE() << "not reported";
      continue;
    }
    const StageStream& s = it->second;
    EXPECT_EQ(s.RequestState, BlockState::Decoded);
    EXPECT_EQ(s.Request, p.Request);
    const RequestOrigin origin = id == c.UpgradeStream ? RequestOrigin::Upgrade
                                 : p.Pushed            ? RequestOrigin::Push
                                                       : RequestOrigin::Client;
    EXPECT_EQ(s.Info.Origin, origin);
    EXPECT_EQ(s.Info.Parent, p.Parent);
    EXPECT_EQ(s.Answered, p.Answered);
    if (p.Answered) {
      EXPECT_EQ(s.ResponseState, BlockState::Decoded);
    }
    EXPECT_EQ(s.Response, p.Response);
    EXPECT_EQ(s.HasTrailers, !p.Trailers.empty());
    EXPECT_EQ(s.Trailers, p.Trailers);
    EXPECT_TRUE(s.Body == p.Body) << "body of " << s.Body.size() << " bytes, the client got "
                                  << p.Body.size();
    EXPECT_TRUE(s.Holes.empty());
    EXPECT_TRUE(s.Ended);
    const StreamEnd want = ExpectedEnd(id, p, c);
    EXPECT_EQ(s.End.Reason, want.Reason);
    if (want.Reason == EndReason::Reset || want.Reason == EndReason::GoAway) {
      EXPECT_EQ(s.End.Code, want.Code);
      EXPECT_EQ(s.End.By, want.By);
    }
  }
  for (const auto& [id, s] : log.Streams)
    if (c.Streams.count(id) == 0) ADD_FAILURE() << "stream " << id << " the peers never had";
}

}  // namespace orvanta::http2::test
