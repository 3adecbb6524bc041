#pragma once  // The processes a capture records when it runs a program: that program and every
              // process descended from it, told by process id (never by name).

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace orvanta::platform {

/// Each process's parent, as the system tells it now.
class ProcessParents {
 public:
  virtual ~ProcessParents() = default;
  /// The parent of process `pid` in `parent`; false when the process is gone or unreadable.
  virtual bool ParentOf(std::uint32_t pid, std::uint32_t& parent) = 0;
};

/// The system's (`root`: where it shows the processes; another folder of the same layout, for
/// tests). Reads only the status line of each process; needs no right.
std::unique_ptr<ProcessParents> OpenProcessParents(std::string_view root = "/proc");

/// A watched set: the processes started for the capture (its roots) and their descendants.
/// Empty, it holds no process (and a capture given none records every program as before).
///
/// A descendant whose parent ended is passed by the system to its nearest subreaper; when the
/// recorder is one (AdoptOrphans, platform/ProgramLauncher.h) it is given as `adopter`, and a
/// process whose line of parents reaches the adopter other than through a root is one of the
/// roots' orphaned descendants (the recorder starts no other program while it watches).
class ProcessFamily {
 public:
  ProcessFamily() = default;
  explicit ProcessFamily(std::uint32_t adopter) : adopter_(adopter) {}

  void AddRoot(std::uint32_t pid) { roots_.push_back(pid); }
  [[nodiscard]] bool Empty() const { return roots_.empty(); }
  [[nodiscard]] const std::vector<std::uint32_t>& Roots() const { return roots_; }

  /// True when `pid` is a root or descends from one, as `parents` tells the line of parents
  /// now. A process gone before the question is no member (the caller says "exited").
  [[nodiscard]] bool Contains(std::uint32_t pid, ProcessParents& parents) const;

 private:
  /// Lines of parents longer than this are not followed (the system's own are far shorter).
  static constexpr int kMostGenerations = 256;
  bool IsRoot(std::uint32_t pid) const;

  std::vector<std::uint32_t> roots_;
  std::uint32_t adopter_ = 0;  // 0: none
};

}  // namespace orvanta::platform
