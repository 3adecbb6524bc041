#pragma once  // The engine's side of the program lookups: which program made each connection, on
              // its files, and whether a capture of some programs records the connection.

// A live capture asks the resolver (platform/ProgramResolver.h) once per connection, at the
// first datagram of it that the engine follows, and holds the lookup's number in the records
// of its directions and in its state while they live. The answers are taken after each batch:
// each one goes on the facts of the files the connection started before it, and files started
// after it take it at their start. A capture of some programs (a filter) decides by the answer
// what becomes of the connection (ProgramVerdict); the engine holds the connection's bytes
// until then (capture/WaitingBytes.h).

#include <cstdint>
#include <string>
#include <vector>

#include "capture/CaptureReport.h"
#include "capture/files/FileNumber.h"
#include "platform/ProgramFilter.h"
#include "platform/ProgramResolver.h"

namespace orvanta::capture {

class CaptureFiles;

/// What becomes of a connection by its program.
enum class ProgramVerdict : std::uint8_t {
  Waiting,       // its lookup is not answered yet
  Record,        // every program is recorded, or its program is one of those to record
  OtherProgram,  // its program is not one of them
  Unknown,       // no program could be named: exited, not permitted, busy, failed, ... (or
                 // no lookup could be made)
};

class ConnectionPrograms {
 public:
  /// `files` (whose facts take the answers) must outlive this object.
  explicit ConnectionPrograms(CaptureFiles& files) : files_(files) {}
  ConnectionPrograms(const ConnectionPrograms&) = delete;
  ConnectionPrograms& operator=(const ConnectionPrograms&) = delete;

  /// A new capture without lookups (every lookup forgotten, the counts 0); `replay` marks every
  /// file of it as a replay's.
  void Prepare(bool replay);
  /// The lookups go to `resolver` from now on (nullptr: none are made), and `filter` (nullptr
  /// or empty: every program) names the programs to record. Both must outlive their use;
  /// lookups made before are forgotten when the resolver changes.
  void LookUpWith(platform::ProgramResolver* resolver, const platform::ProgramFilter* filter);
  [[nodiscard]] bool LooksUp() const { return resolver_ != nullptr; }
  /// Only some programs are recorded.
  [[nodiscard]] bool Filters() const { return filter_ != nullptr && !filter_->Empty(); }

  /// Starts the lookup of a connection whose first datagram went from `ends.Source`, held once
  /// (Let lets it go); 0 when none is made (no resolver, or no room for it).
  [[nodiscard]] std::uint32_t Start(const platform::ConnectionEnds& ends, std::uint32_t now_ms);
  /// Holds lookup `lookup` once more (0: nothing), and lets a hold go; a lookup goes once it is
  /// answered and nothing holds it.
  void Hold(std::uint32_t lookup);
  void Let(std::uint32_t lookup);
  /// The verdict on the connection of `lookup`; Unknown for 0.
  [[nodiscard]] ProgramVerdict VerdictOf(std::uint32_t lookup) const;
  /// The connection state (its number) that waits for the answer of `lookup` (0: none any
  /// more); TakeAnswers names it with its verdict.
  void SetWaiting(std::uint32_t lookup, std::uint32_t state);

  /// The connection of `lookup` (0: none) started the file `file`: its facts take the answer
  /// now, or when it comes.
  void FileStarted(std::uint32_t lookup, FileNumber file);
  /// Counts the connection of `lookup` as not recorded by `verdict` (OtherProgram or Unknown),
  /// once per lookup (every time for lookup 0).
  void CountNotRecorded(std::uint32_t lookup, ProgramVerdict verdict);

  /// A connection state waiting for an answer that came, with its verdict.
  struct Decided {
    std::uint32_t State = 0;
    ProgramVerdict Verdict = ProgramVerdict::Unknown;
  };
  /// Takes the answers that came since the last call (and starts the lookups made since: call
  /// it after each batch of datagrams): each answered lookup's files take its answer, and
  /// `decided` is replaced with the waiting states whose answer came.
  void TakeAnswers(std::vector<Decided>& decided);
  /// `decided` is replaced with every state still waiting, each Unknown (the capture stops
  /// waiting for their answers; the answers that come later are no one's).
  void GiveUpWaiting(std::vector<Decided>& decided);
  /// Lookups made and not answered yet.
  [[nodiscard]] std::size_t Unanswered() const { return unanswered_; }

  /// Connections not recorded because of their program: another one, or none known.
  [[nodiscard]] std::uint64_t OtherProgram() const { return other_program_; }
  [[nodiscard]] std::uint64_t Unknown() const { return unknown_; }

 private:
  struct Lookup {
    std::uint32_t Serial = 0;  // in the resolver's key; 0 while free
    ProgramVerdict Verdict = ProgramVerdict::Waiting;
    bool Counted = false;
    std::uint32_t Holds = 0;
    std::uint32_t Waiting = 0;  // the state waiting for the answer
    // The files waiting for the answer: a chain through file_next_.
    FileNumber FirstFile = 0;
    FileNumber LastFile = 0;
    FileProgram Program;  // once answered
  };
  static std::uint64_t KeyOf(std::uint32_t number, std::uint32_t serial) {
    return (std::uint64_t{serial} << 32) | number;
  }
  Lookup* Find(std::uint32_t lookup) {
    return lookup == 0 || lookup > lookups_.size() ? nullptr : &lookups_[lookup - 1];
  }
  /// Puts the answer on the lookup: its files, its verdict; frees it when nothing holds it.
  /// Returns the state that waited for it (0: none) and the verdict.
  Decided Answer(std::uint32_t number, platform::ProgramReason reason,
                 platform::ProcessFacts facts);
  void Free(std::uint32_t number);
  void PutOnFile(FileNumber file, const FileProgram& program);

  CaptureFiles& files_;
  platform::ProgramResolver* resolver_ = nullptr;
  const platform::ProgramFilter* filter_ = nullptr;
  bool replay_ = false;
  std::vector<Lookup> lookups_;  // lookup n at n - 1
  std::vector<std::uint32_t> free_;
  std::vector<FileNumber> file_next_;  // the next file of the same lookup, by file number
  std::vector<platform::ProgramAnswer> answers_;
  std::uint32_t serial_ = 0;
  std::size_t unanswered_ = 0;
  std::uint64_t other_program_ = 0;
  std::uint64_t unknown_ = 0;
};

}  // namespace orvanta::capture
