#include "capture/ConnectionPrograms.h"

#include <new>
#include <utility>

#include "capture/files/CaptureFiles.h"

namespace orvanta::capture {

void ConnectionPrograms::Prepare(bool replay) {
  resolver_ = nullptr;
  filter_ = nullptr;
  replay_ = replay;
  lookups_.clear();
  free_.clear();
  file_next_.clear();
  unanswered_ = 0;
  other_program_ = 0;
  unknown_ = 0;
}

void ConnectionPrograms::LookUpWith(platform::ProgramResolver* resolver,
                                    const platform::ProgramFilter* filter) {
  resolver_ = resolver;
  filter_ = filter;
  if (resolver != nullptr) replay_ = false;
}

std::uint32_t ConnectionPrograms::Start(const platform::ConnectionEnds& ends,
                                        std::uint32_t now_ms) {
  if (resolver_ == nullptr) return 0;
  std::uint32_t number = 0;
  if (!free_.empty()) {
    number = free_.back();
    free_.pop_back();
  } else {
    try {
      lookups_.emplace_back();
      free_.reserve(lookups_.size());
    } catch (const std::bad_alloc&) {
      return 0;
    }
    number = static_cast<std::uint32_t>(lookups_.size());
  }
  Lookup& l = lookups_[number - 1];
  l = Lookup{};
  if (++serial_ == 0) ++serial_;  // 0 marks a free lookup
  l.Serial = serial_;
  l.Holds = 1;
  ++unanswered_;
  if (resolver_->Submit(KeyOf(number, l.Serial), ends, now_ms) == platform::SubmitResult::Busy) {
    (void)Answer(number, platform::ProgramReason::Busy, {});
  }
  return number;
}

void ConnectionPrograms::Hold(std::uint32_t lookup) {
  if (Lookup* l = Find(lookup); l != nullptr && l->Serial != 0) ++l->Holds;
}

void ConnectionPrograms::Let(std::uint32_t lookup) {
  Lookup* l = Find(lookup);
  if (l == nullptr || l->Serial == 0 || l->Holds == 0) return;
  if (--l->Holds == 0 && l->Verdict != ProgramVerdict::Waiting) Free(lookup);
}

ProgramVerdict ConnectionPrograms::VerdictOf(std::uint32_t lookup) const {
  if (lookup == 0 || lookup > lookups_.size() || lookups_[lookup - 1].Serial == 0)
    return ProgramVerdict::Unknown;
  return lookups_[lookup - 1].Verdict;
}

void ConnectionPrograms::SetWaiting(std::uint32_t lookup, std::uint32_t state) {
  if (Lookup* l = Find(lookup); l != nullptr && l->Serial != 0) l->Waiting = state;
}

void ConnectionPrograms::PutOnFile(FileNumber file, const FileProgram& program) {
  // The facts are there until the stop takes them over.
  if (file == 0 || file > files_.Facts().size()) return;
  files_.FactsOf(file)->Program = program;
}

void ConnectionPrograms::FileStarted(std::uint32_t lookup, FileNumber file) {
  if (file == 0 || file > files_.Facts().size()) return;
  if (replay_) {
    files_.FactsOf(file)->Program.Lookup = ProgramLookup::Replay;
    return;
  }
  Lookup* l = Find(lookup);
  if (l == nullptr || l->Serial == 0) return;
  if (l->Verdict != ProgramVerdict::Waiting) {
    PutOnFile(file, l->Program);
    return;
  }
  try {
    if (file_next_.size() < file) file_next_.resize(file, 0);
  } catch (const std::bad_alloc&) {
    return;  // its row says no lookup was made
  }
  file_next_[file - 1] = 0;
  if (l->LastFile == 0) {
    l->FirstFile = file;
  } else {
    file_next_[l->LastFile - 1] = file;
  }
  l->LastFile = file;
}

void ConnectionPrograms::CountNotRecorded(std::uint32_t lookup, ProgramVerdict verdict) {
  if (Lookup* l = Find(lookup); l != nullptr && l->Serial != 0) {
    if (l->Counted) return;
    l->Counted = true;
  }
  ++(verdict == ProgramVerdict::OtherProgram ? other_program_ : unknown_);
}

ConnectionPrograms::Decided ConnectionPrograms::Answer(std::uint32_t number,
                                                       platform::ProgramReason reason,
                                                       platform::ProcessFacts facts) {
  Lookup& l = lookups_[number - 1];
  l.Program = {ProgramLookup::Answered, reason, std::move(facts)};
  if (!Filters()) {
    l.Verdict = ProgramVerdict::Record;
  } else if (reason != platform::ProgramReason::Found) {
    l.Verdict = ProgramVerdict::Unknown;
  } else {
    l.Verdict =
        filter_->Matches(l.Program.Process) ? ProgramVerdict::Record : ProgramVerdict::OtherProgram;
  }
  --unanswered_;
  for (FileNumber f = l.FirstFile; f != 0; f = file_next_[f - 1]) PutOnFile(f, l.Program);
  l.FirstFile = 0;
  l.LastFile = 0;
  const Decided decided{std::exchange(l.Waiting, 0), l.Verdict};
  if (l.Holds == 0) Free(number);
  return decided;
}

void ConnectionPrograms::TakeAnswers(std::vector<Decided>& decided) {
  decided.clear();
  if (resolver_ == nullptr) return;
  answers_.clear();
  resolver_->Take(answers_);
  for (platform::ProgramAnswer& a : answers_) {
    const auto number = static_cast<std::uint32_t>(a.Key);
    const auto serial = static_cast<std::uint32_t>(a.Key >> 32);
    const Lookup* l = Find(number);
    // An answer to a lookup of a capture before, or one answered already, is no one's.
    if (l == nullptr || l->Serial != serial || l->Verdict != ProgramVerdict::Waiting) continue;
    const Decided d = Answer(number, a.Reason, std::move(a.Program));
    if (d.State != 0) decided.push_back(d);
  }
}

void ConnectionPrograms::GiveUpWaiting(std::vector<Decided>& decided) {
  decided.clear();
  for (Lookup& l : lookups_) {
    if (l.Serial != 0 && l.Verdict == ProgramVerdict::Waiting && l.Waiting != 0)
      decided.push_back({std::exchange(l.Waiting, 0), ProgramVerdict::Unknown});
  }
}

void ConnectionPrograms::Free(std::uint32_t number) {
  lookups_[number - 1] = Lookup{};
  free_.push_back(number);  // room reserved
}

}  // namespace orvanta::capture
