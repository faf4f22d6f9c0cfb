// A program run on a pseudo-terminal (its controlling terminal) the way a
// person would use it: wait until the screen shows a text, then type, step
// by step. What the terminal showed is kept without carriage returns, so a
// test can compare it exactly (and see that a password was not echoed).
// The dialog layer's script variables are cleared for the program, so its
// dialogs take the terminal back-end.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

struct PtyStep {
  std::string waitFor;  // shown on the terminal before...
  std::string type;     // ... this is typed
};

struct PtySession {
  std::string screen;
  int exitCode = -1;
};

// Reads what the terminal shows until text appears after from (or the
// program ends, or a minute passes without output).
inline bool ptyReadUntil(int master, std::string& screen, const std::string& text, size_t from) {
  while (screen.find(text, from) == std::string::npos) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // EIO: the program has gone
    for (ssize_t i = 0; i < n; ++i)
      if (buf[i] != '\r') screen.push_back(buf[i]);
  }
  return true;
}

inline PtySession runOnPty(const std::vector<std::string>& argv, const std::vector<PtyStep>& steps) {
  PtySession s;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return s;
  if (pid == 0) {
    unsetenv("CV_DIALOG_SCRIPT");
    unsetenv("CV_DIALOG_TRANSCRIPT");
    execv(args[0], args.data());
    _exit(127);
  }
  size_t from = 0;
  for (const PtyStep& step : steps) {
    if (!ptyReadUntil(master, s.screen, step.waitFor, from)) break;
    from = s.screen.find(step.waitFor, from) + step.waitFor.size();
    if (write(master, step.type.data(), step.type.size()) != (ssize_t)step.type.size()) break;
  }
  ptyReadUntil(master, s.screen, "\x01never shown", from);  // the rest, until the program ends
  close(master);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) s.exitCode = WEXITSTATUS(status);
  return s;
}
