#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kr_link::test {

// What a program wrote to standard output, and its exit status (-1 when it could not be run or
// did not exit).
struct ProcessOutput {
  std::string out;
  int status = -1;
};

inline ProcessOutput run_process(const std::vector<std::string>& argv) {
  ProcessOutput result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned == 0) {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, n);
    int st = 0;
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) result.status = WEXITSTATUS(st);
  }
  close(fds[0]);
  return result;
}

}  // namespace kr_link::test
