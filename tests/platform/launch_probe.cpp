// What a program started by platform::ProgramLauncher holds, printed on its standard output
// one fact a line, then it exits with the status given as its first argument:
//   uid 0 0 0 / gid ... / groups ...      (real, effective, saved; supplementary)
//   CapInh 0000000000000000 ... NoNewPrivs 1 (the lines of /proc/self/status)
//   fds 0 1 2                              (its open descriptors)
//   arg <text>                             (each argument after the first, as received)
//   env SSLKEYLOGFILE=<value>              (and HOME, USER)
//   in <line>                              (the first line of its standard input, if any)
// With "sleep" as its second argument it waits until a signal ends it, after printing.

#include <dirent.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  std::printf("uid %u %u %u\ngid %u %u %u\ngroups", ruid, euid, suid, rgid, egid, sgid);
  std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) std::printf(" %u", groups[static_cast<std::size_t>(i)]);
  std::printf("\n");
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "Cap", 3) == 0 || std::strncmp(line, "NoNewPrivs", 10) == 0)
        std::fputs(line, stdout);
    }
    std::fclose(status);
  }
  std::printf("fds");
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      std::printf(" %s", entry->d_name);
    }
    closedir(fds);
  }
  std::printf("\n");
  for (int i = 2; i < argc; ++i) std::printf("arg %s\n", argv[i]);
  for (const char* name : {"SSLKEYLOGFILE", "HOME", "USER"}) {
    const char* value = std::getenv(name);
    if (value != nullptr) std::printf("env %s=%s\n", name, value);
  }
  if (isatty(0) == 0) {
    char line[256];
    if (std::fgets(line, sizeof line, stdin) != nullptr) std::printf("in %s", line);
  }
  std::fflush(stdout);
  if (argc > 2 && std::strcmp(argv[2], "sleep") == 0) {
    while (true) pause();
  }
  return argc > 1 ? std::atoi(argv[1]) : 0;
}
