/*
 * Asks the user a prompt and returns the answer, either from a script file or on the controlling
 * terminal. run takes the lock, brings the default button into range and picks the back-end; each
 * back-end fills an Answer with one text per row and passes the rendered window and the outcome to
 * record. When nobody can answer, unattended supplies the result. Typed and scripted texts are
 * wiped from the working strings once they have been copied on.
 */
#include "platform/win32/winprompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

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
    // A signal before any byte was written is no failure, and a short write goes round again with
    // the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= (size_t)n;
  }
  return true;
}

// What the window showed and what was answered: to standard error unless
// the user saw it on that very terminal, and to the transcript.
void record(const std::string& text, bool userSawItOnStderr) {
  if (!userSawItOnStderr) writeAll(STDERR_FILENO, text);
  const char* transcript = std::getenv("CV_DIALOG_TRANSCRIPT");
  if (transcript == nullptr || *transcript == '\0') return;
  // Opened anew for each record, so a changed variable takes effect at once. A transcript that
  // cannot be opened is skipped and the answer stands.
  int fd = ::open(transcript, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeAll(fd, text);
  ::close(fd);
}

std::string lowered(const std::string& s) {
  std::string out = s;
  // The cast matters: std::tolower is undefined for a negative char, which UTF-8 bytes are where
  // char is signed.
  for (char& c : out) c = (char)std::tolower((unsigned char)c);
  return out;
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
  // The full text is tried before the first letter, and the letter before the id; among equals the
  // first button wins. With Retry and Cancel, "r" gives index 0, and "2" matches no letter and
  // then finds Cancel by its id.
  const std::string a = lowered(answer);
  for (size_t i = 0; i < p.buttons.size(); ++i)
    if (a == lowered(p.buttons[i].text)) return (int)i;
  if (a.size() == 1)
    for (size_t i = 0; i < p.buttons.size(); ++i)
      if (!p.buttons[i].text.empty() && a[0] == (char)std::tolower((unsigned char)p.buttons[i].text[0])) return (int)i;
  // Fewer than 10 digits keeps the number within int for atoi.
  if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos && a.size() < 10)
    for (size_t i = 0; i < p.buttons.size(); ++i)
      if (p.buttons[i].id == std::atoi(a.c_str())) return (int)i;
  return -1;
}

std::vector<std::string> initialTexts(const Prompt& p) {
  std::vector<std::string> texts;
  // One entry per row, fields or not, so that texts[i] belongs to rows[i] throughout.
  for (const Row& r : p.rows) texts.push_back(r.text);
  return texts;
}

// Text beyond the field's limit is cut, as the window refuses it; true when
// something was cut.
bool applyLimit(const Row& row, std::string& text) {
  if (row.limit == 0 || text.size() <= row.limit) return false;
  // The tail is zeroed before resize, which would only move the end and leave the cut characters
  // in the buffer.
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

// The unattended answer of a prompt: its default button, or closed.
Answer unattended(const Prompt& p, std::string& note, const std::string& reason) {
  // Indexes the buttons by defaultButton without a check; run has brought it into range, and the
  // empty list is caught below.
  Answer a;
  a.texts = initialTexts(p);
  if (p.unattendedTakesDefault && !p.buttons.empty()) {
    a.kind = Answer::BUTTON;
    a.buttonId = p.buttons[p.defaultButton].id;
    note = choiceList(p) + " -> " + p.buttons[p.defaultButton].text + " (" + reason + ")\n";
  } else {
    a.kind = Answer::CLOSED;
    note = choiceList(p) + " -> closed (" + reason + ")\n";
  }
  return a;
}

// --------------------------------------------------------------- scripted

struct Script {
  // Guards the members below; held from the path check until the line has been taken, so two
  // threads cannot get the same answer.
  std::mutex lock;
  std::string path;  // the file the answers below came from
  std::vector<std::string> answers;
  size_t next = 0;
};

Script& script() {
  static Script* s = new Script();  // never destroyed: prompts may come during exit
  return *s;
}

const char* scriptPath() {
  const char* path = std::getenv("CV_DIALOG_SCRIPT");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

void loadScript(Script& s, const std::string& path) {
  // Set before the file is opened: a file that cannot be read counts as loaded with no answers and
  // is not tried again under the same path.
  s.path = path;
  for (std::string& a : s.answers) wipe(a);
  s.answers.clear();
  s.next = 0;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') {
      wipe(line);
      continue;
    }
    // Only leading blanks go. Trailing ones stay, since they may belong to a field's text.
    s.answers.push_back(line.substr(start));
    wipe(line);
  }
}

bool nextScriptLine(std::string& line) {
  const char* path = scriptPath();
  if (path == nullptr) return false;
  Script& s = script();
  std::lock_guard<std::mutex> g(s.lock);
  // Compares names only, so a file edited under the same name is not read again.
  if (s.path != path) loadScript(s, path);
  if (s.next >= s.answers.size()) return false;
  line = s.answers[s.next];
  // Each answer is handed out once, so the stored copy is no longer needed and may hold a
  // password.
  wipe(s.answers[s.next]);
  ++s.next;
  return true;
}

Answer runScripted(const Prompt& p) {
  std::string line, note;
  Answer a;
  if (!nextScriptLine(line)) {
    // An exhausted script does not fall back to the terminal; a test run therefore cannot hang
    // waiting for a person.
    a = unattended(p, note, "no scripted answer left");
    record(render(p) + note, false);
    return a;
  }
  const size_t cut = line.find_first_of(" \t");
  // The name ends at the first blank, so a button whose text contains one has to be named by
  // letter or id.
  const std::string name = line.substr(0, cut);
  std::string fields = cut == std::string::npos ? std::string() : line.substr(cut + 1);
  wipe(line);
  const int chosen = buttonNamed(p, name);
  if (chosen < 0) {
    wipe(fields);
    a = unattended(p, note, "the scripted answer \"" + name + "\" names no button of this window");
    record(render(p) + note, false);
    return a;
  }
  a.kind = Answer::BUTTON;
  a.buttonId = p.buttons[(size_t)chosen].id;
  a.texts = initialTexts(p);
  std::string cutNote;
  size_t from = 0;
  // "OK" alone types nothing and the fields keep their texts, while "OK" with a blank after it
  // sets the first editable field to empty.
  bool more = !fields.empty() || cut != std::string::npos;
  for (size_t i = 0; i < p.rows.size() && more; ++i) {
    if (!p.rows[i].hasField || !p.rows[i].editable) continue;
    // From "OK", tab, "ann", tab, "pw", fields holds the part after the first tab: the first
    // editable field takes "ann", from moves to 4, and the second takes "pw" and ends the loop.
    size_t tab = fields.find('\t', from);
    std::string text = fields.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    more = tab != std::string::npos;
    from = more ? tab + 1 : fields.size();
    if (applyLimit(p.rows[i], text)) cutNote += "(" + fieldName(p.rows[i]) + " takes at most " +
                                                std::to_string(p.rows[i].limit) + " characters: the rest was not typed)\n";
    wipe(a.texts[i]);
    a.texts[i] = text;
    wipe(text);
  }
  wipe(fields);
  record(render(p, &a.texts) + cutNote + choiceList(p) + " -> " + p.buttons[(size_t)chosen].text + "\n", false);
  return a;
}

// --------------------------------------------------------------- terminal

// The controlling terminal, open for reading and writing; -1 without one.
class Terminal {
 public:
  Terminal() { m_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }
  ~Terminal() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool ok() const { return m_fd >= 0; }
  void write(const std::string& text) const { writeAll(m_fd, text); }
  // Standard error is this (the controlling) terminal: what is written
  // here is seen there.
  bool isStderr() const { return isatty(STDERR_FILENO) && tcgetpgrp(STDERR_FILENO) != -1; }
  // Writes the prompt and reads one line without its line end; false at
  // end of input. With echo off, echo goes off before the prompt appears
  // (what was typed ahead is dropped, never shown), and the terminal's
  // settings are restored afterwards with the line end the user could not
  // see.
  bool readLine(const std::string& prompt, std::string& line, bool echo) const {
    struct termios saved;
    bool restore = false;
    if (!echo && tcgetattr(m_fd, &saved) == 0) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
      // restore is true only if the quiet settings were taken, so the code after the loop does not
      // undo a change that never happened.
      restore = tcsetattr(m_fd, TCSAFLUSH, &quiet) == 0;
    }
    write(prompt);
    line.clear();
    bool got = false;
    for (;;) {
      char c;
      ssize_t n = ::read(m_fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Set by the line end too: an empty line is an answer, and only an end of input before the
      // first byte returns false. A last line without a line end still counts.
      got = true;
      if (c == '\n') break;
      line.push_back(c);
    }
    if (restore) {
      tcsetattr(m_fd, TCSAFLUSH, &saved);
      write("\n");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return got;
  }

 private:
  int m_fd = -1;
};

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool hasEditableField(const Prompt& p) {
  for (const Row& r : p.rows)
    if (r.hasField && r.editable) return true;
  return false;
}

Answer runTerminal(const Prompt& p) {
  std::string note;
  Answer a;
  // A window with nothing to choose or type: it is shown, and taken.
  if (p.buttons.size() == 1 && !hasEditableField(p)) {
    a.kind = Answer::BUTTON;
    a.buttonId = p.buttons[0].id;
    a.texts = initialTexts(p);
    // Nothing was written to the terminal here, hence false: standard error gets the text even
    // when it is that terminal.
    record(render(p), false);
    return a;
  }
  Terminal tty;
  if (!tty.ok()) {
    a = unattended(p, note, "no terminal to ask");
    // Tells a dialog that could not be shown from one the user closed. Message boxes keep the
    // default button that unattended chose.
    if (!p.unattendedTakesDefault) a.kind = Answer::NOT_SHOWN;
    record(render(p) + note, false);
    return a;
  }
  a.texts = initialTexts(p);
  tty.write("=== " + p.caption + " ===\n");
  std::string typedNotes;
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const Row& r = p.rows[i];
    if (!r.hasField) {
      tty.write(r.label + "\n");
      continue;
    }
    const std::string label = r.label.empty() ? std::string("Text:") : r.label;
    if (!r.editable) {
      tty.write(label + " " + r.text + "\n");
      continue;
    }
    std::string typed;
    if (!tty.readLine(label + " ", typed, !r.secret)) {
      wipe(typed);
      a.kind = Answer::CLOSED;
      // Fields typed before the end of input stay in a.texts, and the record shows them, secrets
      // masked.
      record(render(p, &a.texts) + choiceList(p) + " -> closed (end of input)\n", tty.isStderr());
      return a;
    }
    if (applyLimit(r, typed)) {
      const std::string n = "(only the first " + std::to_string(r.limit) + " characters are kept)\n";
      tty.write(n);
      typedNotes += n;
    }
    // The old text is overwritten first, because the assignment may move to a new buffer and
    // release the old one as it was.
    wipe(a.texts[i]);
    a.texts[i] = typed;
    wipe(typed);
  }
  // Stands unless a button is named below: a single button is taken without a question, an empty
  // line takes the default, and so do five answers that name no button.
  size_t chosen = p.defaultButton;
  if (p.buttons.size() > 1) {
    bool answered = false;
    for (int tries = 0; tries < 5 && !answered; ++tries) {
      std::string line;
      if (!tty.readLine(choiceList(p) + ", Enter for " + p.buttons[p.defaultButton].text + "? ", line, true)) {
        a.kind = Answer::CLOSED;
        record(render(p, &a.texts) + typedNotes + choiceList(p) + " -> closed (end of input)\n", tty.isStderr());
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
  // A window without buttons reaches this point with chosen 0, which would index an empty list.
  a.buttonId = p.buttons.empty() ? 0 : p.buttons[chosen].id;
  const std::string taken = p.buttons.empty() ? std::string("closed") : p.buttons[chosen].text;
  tty.write("-> " + taken + "\n");
  record(render(p, &a.texts) + typedNotes + choiceList(p) + " -> " + taken + "\n", tty.isStderr());
  return a;
}

// Recursive, so a prompt raised on a thread that is already inside run does not deadlock. Like the
// script state it is never destroyed and stays usable during exit.
std::recursive_mutex& promptLock() {
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}

}  // namespace

Answer::~Answer() {
  // Declaring a destructor also removes the implicit move, so assigning an Answer copies its
  // texts, and each copy is wiped when it ends.
  for (std::string& t : texts) wipe(t);
}

void wipe(std::string& text) {
  if (!text.empty()) {
    // volatile keeps the compiler from dropping the zeroing as dead stores before the clear.
    volatile char* p = &text[0];
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
  text.clear();
}

bool scripted() { return scriptPath() != nullptr; }

std::string render(const Prompt& p, const std::vector<std::string>* texts) {
  std::string out = "=== " + p.caption + " ===\n";
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const Row& r = p.rows[i];
    if (!r.hasField) {
      out += r.label + "\n";
      continue;
    }
    // texts holds the typed values by row index; a row it does not cover shows the text the prompt
    // came with.
    const std::string& text = texts != nullptr && i < texts->size() ? (*texts)[i] : r.text;
    // The mask has a fixed length, so it shows that a secret was given but not how long it is.
    const std::string shown = r.secret ? (text.empty() ? std::string() : std::string(kMaskedText)) : text;
    out += (r.label.empty() ? std::string() : r.label + " ") + shown + "\n";
  }
  return out;
}

Answer run(const Prompt& prompt) {
  std::lock_guard<std::recursive_mutex> g(promptLock());
  // Copied so the default can be corrected; the back-ends index the buttons with it.
  Prompt p = prompt;
  if (p.defaultButton >= p.buttons.size()) p.defaultButton = 0;
  return scripted() ? runScripted(p) : runTerminal(p);
}

}  // namespace cvprompt
