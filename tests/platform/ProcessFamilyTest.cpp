// The watched set of a run: its roots and their descendants, by pid, through a scripted table
// of parents and through the system's own.

#include "platform/ProcessFamily.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace orvanta::platform {
namespace {

class TableParents final : public ProcessParents {
 public:
  explicit TableParents(std::map<std::uint32_t, std::uint32_t> parents)
      : parents_(std::move(parents)) {}
  bool ParentOf(std::uint32_t pid, std::uint32_t& parent) override {
    const auto found = parents_.find(pid);
    if (found == parents_.end()) return false;
    parent = found->second;
    return true;
  }

 private:
  std::map<std::uint32_t, std::uint32_t> parents_;
};

TEST(ProcessFamily, HoldsItsRootsAndTheirDescendantsOnly) {
  // init 1 -> shell 10 -> recorder 100 -> program 200 -> helper 300 -> renderer 400
  //                                   \-> orphan 500 (its parent ended; the recorder adopted it)
  //        -> other 20 -> other's child 21; a loop 30 <-> 31; a long line 1000..1300.
  std::map<std::uint32_t, std::uint32_t> parents = {{10, 1},    {100, 10},  {200, 100}, {300, 200},
                                                    {400, 300}, {500, 100}, {20, 1},    {21, 20},
                                                    {30, 31},   {31, 30},   {1, 0}};
  for (std::uint32_t pid = 1001; pid <= 1300; ++pid) parents[pid] = pid - 1;
  parents[1000] = 200;
  TableParents table(parents);
  struct Case {
    const char* name;
    std::uint32_t pid;
    bool adopter;  // the recorder (100) is the reaper of orphans
    bool member;
  };
  const Case kCases[] = {
      {"the_program", 200, false, true},
      {"its_child", 300, false, true},
      {"its_grandchild", 400, false, true},
      {"the_recorder_itself", 100, true, false},
      {"an_orphan_adopted_by_the_recorder", 500, true, true},
      {"an_orphan_when_the_recorder_adopts_none", 500, false, false},
      {"another_program", 21, true, false},
      {"init", 1, true, false},
      {"a_process_gone", 777, true, false},
      {"pid_0", 0, true, false},
      {"a_loop_of_parents_ends", 30, true, false},
      {"a_line_longer_than_followed", 1300, false, false},
      {"a_long_line_within_reach", 1200, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProcessFamily family = c.adopter ? ProcessFamily(100) : ProcessFamily();
    family.AddRoot(200);
    EXPECT_EQ(family.Contains(c.pid, table), c.member);
  }
  EXPECT_FALSE(ProcessFamily().Contains(200, table));  // no root: no member
}

TEST(ProcessFamily, TheSystemsParentsAreReadFromTheProcessTable) {
  auto parents = OpenProcessParents();
  std::uint32_t parent = 0;
  ASSERT_TRUE(parents->ParentOf(static_cast<std::uint32_t>(getpid()), parent));
  EXPECT_EQ(parent, static_cast<std::uint32_t>(getppid()));
  // A child of ours, and its child, descend from us; our parent does not.
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ProcessFamily family;
  family.AddRoot(static_cast<std::uint32_t>(getpid()));
  EXPECT_TRUE(family.Contains(static_cast<std::uint32_t>(child), *parents));
  EXPECT_FALSE(family.Contains(static_cast<std::uint32_t>(getppid()), *parents));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(parents->ParentOf(static_cast<std::uint32_t>(child), parent));  // gone

  // A command holding ") " and spaces does not move the fields after it.
  test::TempDir proc;
  std::filesystem::create_directories(proc.Path() / "42");
  std::ofstream(proc.Path() / "42" / "stat") << "42 (a) b (c) d) S 7 42 42 0 -1\n";
  std::filesystem::create_directories(proc.Path() / "43");
  std::ofstream(proc.Path() / "43" / "stat") << "43 (cut";
  auto scripted = OpenProcessParents(proc.Path().string());
  ASSERT_TRUE(scripted->ParentOf(42, parent));
  EXPECT_EQ(parent, 7u);
  EXPECT_FALSE(scripted->ParentOf(43, parent));
}

}  // namespace
}  // namespace orvanta::platform
