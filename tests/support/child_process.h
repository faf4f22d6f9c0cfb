// Programs run by tests as child processes: their exit code and what they
// wrote, with a deadline, so that a program that waits for an answer fails
// its test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/io_tempdir.h"

namespace cvtest {

struct ChildRun {
  int exitCode = -1;  // -1: killed or did not exit normally
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs argv (the program found on PATH unless it names a path) in dir (""
// keeps the current one) with the environment changes (a value "" removes
// the variable), in a process group of its own, standard input from the
// file input. A program that outlives the deadline is killed with its whole
// group, and so is whatever it leaves behind (a display server).
inline ChildRun runChild(const std::vector<std::string>& argv, const std::string& dir,
                         const std::map<std::string, std::string>& env, int deadlineSeconds,
                         const std::string& input = "/dev/null") {
  ChildRun run;
  IoTempDir io;
  const std::string outPath = io.file("out"), errPath = io.file("err");
  // Everything the child needs is made before the fork: a test process has
  // other threads (workers, the allocator's), and a lock one of them held at
  // the fork stays held in the child, so the child may only make
  // async-signal-safe calls until it execs (no setenv, no allocation).
  std::vector<std::string> environment;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (env.count(name) == 0) environment.push_back(entry);
  }
  for (const auto& kv : env)
    if (!kv.second.empty()) environment.push_back(kv.first + "=" + kv.second);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    int in = open(input.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) {
    setpgid(pid, pid);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
        break;
      }
      if (r < 0) break;
      if (std::chrono::steady_clock::now() > end) {
        run.timedOut = true;
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);  // whatever the program left behind
  }
  run.out = readWholeFile(outPath);
  run.err = readWholeFile(errPath);
  return run;
}

}  // namespace cvtest
