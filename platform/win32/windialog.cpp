#include "platform/win32/windialog.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace cvprompt {

namespace {

const char* const kMaskedText = "********";

// ------------------------------------------------------------------ output

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= (size_t)n;
  }
  return true;
}

const char* scriptPath() {
  const char* path = std::getenv("CV_DIALOG_SCRIPT");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// What a window showed and what was answered, in one write (so that the
// lines of a dialog never mix with other output): to standard error, or
// with a script to the transcript when one is named.
void record(const std::string& text) {
  int fd = STDERR_FILENO;
  const char* transcript = std::getenv("CV_DIALOG_TRANSCRIPT");
  if (scriptPath() != nullptr && transcript != nullptr && *transcript != '\0') {
    fd = ::open(transcript, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) fd = STDERR_FILENO;
  }
  writeAll(fd, text);
  if (fd != STDERR_FILENO) ::close(fd);
}

std::string lowered(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = (char)std::tolower((unsigned char)c);
  return out;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string choiceList(const Prompt& p) {
  std::string out = "(";
  for (size_t i = 0; i < p.buttons.size(); ++i) {
    if (i) out += "/";
    out += p.buttons[i].text;
  }
  return out + ")";
}

// The button an answer names: its text, its first letter or its id; -1 for
// none.
int buttonNamed(const Prompt& p, const std::string& answer) {
  const std::string a = lowered(answer);
  for (size_t i = 0; i < p.buttons.size(); ++i)
    if (a == lowered(p.buttons[i].text)) return (int)i;
  if (a.size() == 1)
    for (size_t i = 0; i < p.buttons.size(); ++i)
      if (!p.buttons[i].text.empty() && a[0] == (char)std::tolower((unsigned char)p.buttons[i].text[0])) return (int)i;
  if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos && a.size() < 10)
    for (size_t i = 0; i < p.buttons.size(); ++i)
      if (p.buttons[i].id == std::atoi(a.c_str())) return (int)i;
  return -1;
}

std::vector<std::string> initialTexts(const Prompt& p) {
  std::vector<std::string> texts;
  for (const Row& r : p.rows) texts.push_back(r.text);
  return texts;
}

bool hasEditableField(const Prompt& p) {
  for (const Row& r : p.rows)
    if (r.hasField && r.editable) return true;
  return false;
}

// Text beyond the field's limit is cut, as the window refuses it; true when
// something was cut.
bool applyLimit(const Row& row, std::string& text) {
  if (row.limit == 0 || text.size() <= row.limit) return false;
  volatile char* p = &text[0];
  for (size_t i = row.limit; i < text.size(); ++i) p[i] = 0;
  text.resize(row.limit);
  return true;
}

// A field's name for notes: its label without the colon.
std::string fieldName(const Row& row) {
  std::string name = row.label;
  while (!name.empty() && (name.back() == ':' || name.back() == ' ')) name.pop_back();
  return name.empty() ? std::string("The field") : name;
}

// The unattended answer of a prompt (its default button, or closed) and the
// note that says so.
void unattended(const Prompt& p, Answer& a, std::string& note, const std::string& reason) {
  a.texts = initialTexts(p);
  if (p.unattendedTakesDefault && !p.buttons.empty()) {
    a.kind = Answer::BUTTON;
    a.buttonId = p.buttons[p.defaultButton].id;
    note = choiceList(p) + " -> " + p.buttons[p.defaultButton].text + " (" + reason + ")\n";
  } else {
    a.kind = Answer::CLOSED;
    note = choiceList(p) + " -> closed (" + reason + ")\n";
  }
}

// --------------------------------------------------------------- scripted

struct Script {
  std::mutex lock;
  std::string path;  // the file the answers below came from
  std::vector<std::string> answers;
  size_t next = 0;
};

Script& script() {
  static Script* s = new Script();  // never destroyed: dialogs may come during exit
  return *s;
}

void loadScript(Script& s, const std::string& path) {
  s.path = path;
  for (std::string& a : s.answers) wipe(a);
  s.answers.clear();
  s.next = 0;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line[start] != '#') s.answers.push_back(line.substr(start));
    wipe(line);
  }
}

// The next answer line (leading blanks and the line end removed; trailing
// blanks are kept, they may be part of a typed text).
bool nextScriptLine(std::string& line) {
  const char* path = scriptPath();
  if (path == nullptr) return false;
  Script& s = script();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.path != path) loadScript(s, path);
  if (s.next >= s.answers.size()) return false;
  line = s.answers[s.next];
  wipe(s.answers[s.next]);
  ++s.next;
  return true;
}

Answer runScripted(const Prompt& p) {
  std::string line, note;
  Answer a;
  if (!nextScriptLine(line)) {
    unattended(p, a, note, "no scripted answer left");
    record(render(p) + note);
    return a;
  }
  const size_t cut = line.find_first_of(" \t");
  const std::string name = line.substr(0, cut);
  std::string fields = cut == std::string::npos ? std::string() : line.substr(cut + 1);
  wipe(line);
  const int chosen = buttonNamed(p, name);
  if (chosen < 0) {
    wipe(fields);
    unattended(p, a, note, "the scripted answer \"" + name + "\" names no button of this " + p.noun);
    record(render(p) + note);
    return a;
  }
  a.kind = Answer::BUTTON;
  a.buttonId = p.buttons[(size_t)chosen].id;
  a.texts = initialTexts(p);
  std::string cutNote;
  size_t from = 0;
  bool more = cut != std::string::npos;
  for (size_t i = 0; i < p.rows.size() && more; ++i) {
    if (!p.rows[i].hasField || !p.rows[i].editable) continue;
    size_t tab = fields.find('\t', from);
    std::string text = fields.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    more = tab != std::string::npos;
    from = more ? tab + 1 : fields.size();
    if (applyLimit(p.rows[i], text))
      cutNote += "(" + fieldName(p.rows[i]) + " takes at most " + std::to_string(p.rows[i].limit) +
                 " characters: the rest was not typed)\n";
    wipe(a.texts[i]);
    a.texts[i] = text;
    wipe(text);
  }
  wipe(fields);
  record(render(p, &a.texts) + cutNote + choiceList(p) + " -> " + p.buttons[(size_t)chosen].text + "\n");
  return a;
}

// --------------------------------------------------------------- terminal

// The user's terminal: standard input to read, standard error to write.
bool hasTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1; }

void writeToTerminal(const std::string& text) { writeAll(STDERR_FILENO, text); }

// Writes the prompt and reads one line without its line end; false at end
// of input. With echo off, echo goes off before the prompt appears (what was
// typed ahead is dropped, never shown), and the terminal's settings are
// restored afterwards with the line end the user could not see.
bool readTerminalLine(const std::string& prompt, std::string& line, bool echo) {
  struct termios saved;
  bool restore = false;
  if (!echo && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  if (!prompt.empty()) writeToTerminal(prompt);
  line.clear();
  bool got = false;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    writeToTerminal("\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return got;
}

// End of input closes the window; a message box takes its default button.
void endOfInput(const Prompt& p, Answer& a) {
  if (p.unattendedTakesDefault && !p.buttons.empty()) {
    a.kind = Answer::BUTTON;
    a.buttonId = p.buttons[p.defaultButton].id;
    writeToTerminal("-> " + p.buttons[p.defaultButton].text + "\n");
  } else {
    a.kind = Answer::CLOSED;
  }
}

Answer runTerminal(const Prompt& p) {
  Answer a;
  std::string note;
  // A window with nothing to choose or type: it is shown, and taken.
  if (p.buttons.size() == 1 && !hasEditableField(p)) {
    a.kind = Answer::BUTTON;
    a.buttonId = p.buttons[0].id;
    a.texts = initialTexts(p);
    record(render(p));
    return a;
  }
  if (!hasTerminal()) {
    unattended(p, a, note, "no terminal to ask");
    if (!p.unattendedTakesDefault) a.kind = Answer::NOT_SHOWN;
    record(render(p) + note);
    return a;
  }
  a.texts = initialTexts(p);
  writeToTerminal("=== " + p.caption + " ===\n");
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const Row& r = p.rows[i];
    if (!r.hasField) {
      writeToTerminal(r.label + "\n");
      continue;
    }
    const std::string label = r.label.empty() ? std::string("Text:") : r.label;
    if (!r.editable) {
      writeToTerminal(label + " " + r.text + "\n");
      continue;
    }
    std::string typed;
    if (!readTerminalLine(label + " ", typed, !r.secret)) {
      wipe(typed);
      endOfInput(p, a);
      return a;
    }
    if (applyLimit(r, typed)) writeToTerminal("(only the first " + std::to_string(r.limit) + " characters are kept)\n");
    wipe(a.texts[i]);
    a.texts[i] = typed;
    wipe(typed);
  }
  if (p.buttons.empty()) {
    a.kind = Answer::CLOSED;
    return a;
  }
  size_t chosen = p.defaultButton;
  if (p.buttons.size() > 1) {
    bool answered = false;
    for (int tries = 0; tries < 5 && !answered; ++tries) {
      std::string line;
      if (!readTerminalLine(choiceList(p) + ", Enter for " + p.buttons[p.defaultButton].text + "? ", line, true)) {
        endOfInput(p, a);
        return a;
      }
      const std::string t = trimmed(line);
      if (t.empty()) {
        answered = true;
      } else {
        int named = buttonNamed(p, t);
        if (named >= 0) {
          chosen = (size_t)named;
          answered = true;
        }
      }
    }
  }
  a.kind = Answer::BUTTON;
  a.buttonId = p.buttons[chosen].id;
  writeToTerminal("-> " + p.buttons[chosen].text + "\n");
  return a;
}

std::recursive_mutex& promptLock() {
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}

}  // namespace

Answer::~Answer() {
  for (std::string& t : texts) wipe(t);
}

void wipe(std::string& text) {
  if (!text.empty()) {
    volatile char* p = &text[0];
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
  text.clear();
}

std::string render(const Prompt& p, const std::vector<std::string>* texts) {
  std::string out = "=== " + p.caption + " ===\n";
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const Row& r = p.rows[i];
    if (!r.hasField) {
      out += r.label + "\n";
      continue;
    }
    const std::string& text = texts != nullptr && i < texts->size() ? (*texts)[i] : r.text;
    const std::string shown = r.secret ? (text.empty() ? std::string() : std::string(kMaskedText)) : text;
    out += (r.label.empty() ? std::string() : r.label + " ") + shown + "\n";
  }
  return out;
}

Answer run(const Prompt& prompt) {
  std::lock_guard<std::recursive_mutex> g(promptLock());
  Prompt p = prompt;
  if (p.defaultButton >= p.buttons.size()) p.defaultButton = 0;
  return scriptPath() != nullptr ? runScripted(p) : runTerminal(p);
}

}  // namespace cvprompt

// ------------------------------------------------- the layer's plain calls

namespace {
std::atomic<DialogMessageBoxHandler> g_messageBoxHandler{nullptr};
}  // namespace

void dialogSetMessageBoxHandler(DialogMessageBoxHandler handler) { g_messageBoxHandler.store(handler); }
DialogMessageBoxHandler dialogMessageBoxHandler() { return g_messageBoxHandler.load(); }

bool dialogIsScripted() { return cvprompt::scriptPath() != nullptr; }

bool dialogScriptAnswer(std::string& answer) {
  if (!cvprompt::nextScriptLine(answer)) return false;
  while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t')) answer.pop_back();
  return true;
}

bool dialogHasTerminal() { return cvprompt::hasTerminal(); }

void dialogWriteToUser(const std::string& text) { cvprompt::record(text); }

bool dialogReadTerminalLine(std::string& line, bool echo) {
  return cvprompt::hasTerminal() && cvprompt::readTerminalLine(std::string(), line, echo);
}
