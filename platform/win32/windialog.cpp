#include "platform/win32/windialog.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

struct Script {
  std::mutex lock;
  std::string path;  // the file the answers below came from
  std::vector<std::string> answers;
  size_t next = 0;
};

Script& script() {
  static Script s;
  return s;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

void loadScript(Script& s, const std::string& path) {
  s.path = path;
  s.answers.clear();
  s.next = 0;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] == '#') continue;
    s.answers.push_back(t);
  }
}

std::atomic<DialogMessageBoxHandler> g_messageBoxHandler{nullptr};

}  // namespace

void dialogSetMessageBoxHandler(DialogMessageBoxHandler handler) { g_messageBoxHandler.store(handler); }
DialogMessageBoxHandler dialogMessageBoxHandler() { return g_messageBoxHandler.load(); }

bool dialogIsScripted() {
  const char* path = std::getenv("CV_DIALOG_SCRIPT");
  return path != nullptr && *path != '\0';
}

bool dialogScriptAnswer(std::string& answer) {
  const char* path = std::getenv("CV_DIALOG_SCRIPT");
  if (path == nullptr || *path == '\0') return false;
  Script& s = script();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.path != path) loadScript(s, path);
  if (s.next >= s.answers.size()) return false;
  answer = s.answers[s.next++];
  return true;
}

bool dialogHasTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1; }

void dialogWriteToUser(const std::string& text) {
  int fd = STDERR_FILENO;
  const char* transcript = std::getenv("CV_DIALOG_TRANSCRIPT");
  if (dialogIsScripted() && transcript != nullptr && *transcript != '\0') {
    fd = ::open(transcript, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) fd = STDERR_FILENO;
  }
  // One write, so that the lines of a dialog never mix with other output.
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= (size_t)n;
  }
  if (fd != STDERR_FILENO) ::close(fd);
}

bool dialogReadTerminalLine(std::string& line, bool echo) {
  if (!dialogHasTerminal()) return false;
  struct termios saved;
  bool restore = false;
  if (!echo && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  line.clear();
  bool got = false;
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    dialogWriteToUser("\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}
