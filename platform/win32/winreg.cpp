// Registry store: one text file in .reg export syntax shared by every process
// of the user. Each change is a read-modify-write under an exclusive flock on
// "<store>.lock": reload the latest file, apply the change, write a temporary
// file and rename it over the store, so concurrent registrations never lose
// each other's keys. Readers reload whenever the file's identity changed.
// A temporary file left by a writer that died before its rename is removed
// by the next writer.
#include "platform/win32/winreg.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// What an open handle stands for: a key's place by name, not a pointer into the tree. A reload
// replaces the whole tree, so each use looks the path up again, and that is how a key deleted by
// another process is noticed. handleTarget also fills one as a plain value for a handle plus a
// subkey.
struct HKEY__ {
  int hive;
  std::vector<std::string> path;  // components below the hive, case as given
  // The rights asked for at open, kept as given; canWrite tests them before a value is set or
  // removed or a subkey is created.
  REGSAM sam;
};

namespace {

// The order is the hive index used by Tree::hives, hiveIndex and predefinedHive; all of them must
// change together.
const char* const kHiveNames[3] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
// parseStore does not check for it: the line starts with none of the characters it acts on and is
// skipped.
const char kHeader[] = "Windows Registry Editor Version 5.00";
const size_t kMaxNameLength = 255;
// Levels below a hive, as on Windows. Keys are kept, written and freed
// recursively, so a deeper store file would overflow the stack.
const size_t kMaxKeyDepth = 512;
const off_t kMaxStoreBytes = off_t(256) << 20;  // a larger file is not ours

struct RegValue {
  std::string name;  // case as first written; "" is the default value
  DWORD type = REG_NONE;
  // A string's terminator is part of the data when the caller passed it, so "ab" set with its
  // terminator is 3 bytes.
  std::string data;  // raw bytes
};

struct RegKey {
  std::string name;  // case as first written
  std::vector<RegValue> values;
  // The upper-case key makes lookups ignore case and fixes the order in which RegEnumKeyExA
  // counts. The spelling to show is in RegKey::name.
  std::map<std::string, std::unique_ptr<RegKey>> children;  // by upper-case name
};

struct Tree {
  RegKey hives[3];
  Tree() {
    for (int i = 0; i < 3; ++i) hives[i].name = kHiveNames[i];
  }
};

std::string upper(const std::string& s) {
  std::string u(s);
  // ASCII letters only and independent of the locale, so a store gives the same map keys in every
  // process; UTF-8 bytes above 7F compare exactly.
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

bool sameName(const std::string& a, const std::string& b) { return a.size() == b.size() && upper(a) == upper(b); }

RegValue* findValue(RegKey& key, const std::string& name) {
  for (RegValue& v : key.values)
    if (sameName(v.name, name)) return &v;
  return nullptr;
}

// Follows the first depth components and returns null at the first one missing. Depth 0 gives the
// hive itself, and depth must not exceed path.size().
RegKey* findKey(Tree& tree, int hive, const std::vector<std::string>& path, size_t depth) {
  RegKey* k = &tree.hives[hive];
  for (size_t i = 0; i < depth && k; ++i) {
    auto it = k->children.find(upper(path[i]));
    k = it == k->children.end() ? nullptr : it->second.get();
  }
  return k;
}
RegKey* findKey(Tree& tree, int hive, const std::vector<std::string>& path) {
  return findKey(tree, hive, path, path.size());
}

// k must be the key that path[0] to path[from - 1] lead to. Existing keys keep their spelling, and
// *created is only ever set to true, so the caller has to start it at false.
RegKey* createPath(RegKey* k, const std::vector<std::string>& path, size_t from, bool* created) {
  for (size_t i = from; i < path.size(); ++i) {
    // operator[] inserts an empty slot for a missing key; it has to be filled before anything else
    // walks the map.
    std::unique_ptr<RegKey>& slot = k->children[upper(path[i])];
    if (!slot) {
      slot.reset(new RegKey);
      slot->name = path[i];
      if (created) *created = true;
    }
    k = slot.get();
  }
  return k;
}

// ---------------------------------------------------------------- parsing

int hiveIndex(const std::string& name) {
  for (int i = 0; i < 3; ++i)
    if (sameName(name, kHiveNames[i])) return i;
  return -1;
}

// Line breaks are refused because the store is read line by line. A backslash is not tested here:
// both callers split on it first.
bool validName(const std::string& n) {
  if (n.empty() || n.size() > kMaxNameLength) return false;
  for (char c : n)
    if (c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void skipSpaces(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// A quoted text starting at s[i] == '"'; backslash escapes the next character.
bool parseQuoted(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  out.clear();
  // On success i ends just past the closing quote, so the caller can go on from there. A text that
  // ends before its quote is malformed.
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c == '\\') {
      if (++i >= s.size()) return false;
      c = s[i];
    }
    out += c;
  }
  return false;
}

bool parseHexBytes(const std::string& s, size_t i, std::string& out) {
  // Reads from i to the end of the line: "01,ff" gives two bytes, and "01,ff," gives the same two.
  out.clear();
  skipSpaces(s, i);
  if (i >= s.size()) return true;  // empty value
  for (;;) {
    skipSpaces(s, i);
    if (i >= s.size()) return true;  // a trailing comma
    if (i + 2 > s.size()) return false;
    int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += char(hi * 16 + lo);
    i += 2;
    skipSpaces(s, i);
    if (i >= s.size()) return true;
    if (s[i] != ',') return false;
    ++i;
  }
}

// One value line: @=... or "name"=... ; false for anything malformed.
bool parseValueLine(const std::string& line, RegValue& v) {
  size_t i = 0;
  // Needs a line that is not empty; parseStore has dropped the empty ones.
  if (line[0] == '@') {
    v.name.clear();
    i = 1;
  } else if (!parseQuoted(line, i, v.name)) {
    return false;
  }
  // The same limit as in RegSetValueExA, so a name accepted there is read back here.
  if (v.name.size() > 16383) return false;
  skipSpaces(line, i);
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  skipSpaces(line, i);
  if (i >= line.size()) return false;
  if (line[i] == '"') {
    std::string text;
    if (!parseQuoted(line, i, text)) return false;
    skipSpaces(line, i);
    if (i != line.size()) return false;
    v.type = REG_SZ;
    v.data = text;
    // The text form leaves the terminator out and textForm allows that form only for data that
    // ends in one, so it is put back here.
    v.data += '\0';
    return true;
  }
  std::string rest = line.substr(i);
  if (rest.compare(0, 6, "dword:") == 0) {
    std::string digits = rest.substr(6);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
    // Eight hex digits are the most that fit the 32 bits of x.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t x = 0;
    for (char c : digits) {
      int d = hexDigit(c);
      if (d < 0) return false;
      x = x * 16 + uint32_t(d);
    }
    v.type = REG_DWORD;
    v.data.assign(4, '\0');
    // Lowest byte first, as a DWORD lies in memory on Windows: "dword:00000102" becomes 02 01 00
    // 00.
    for (int b = 0; b < 4; ++b) v.data[b] = char((x >> (8 * b)) & 0xFF);
    return true;
  }
  if (rest.compare(0, 4, "hex:") == 0) {
    v.type = REG_BINARY;
    return parseHexBytes(rest, 4, v.data);
  }
  if (rest.compare(0, 4, "hex(") == 0) {
    size_t close = rest.find("):", 4);
    // The type digits start at index 4, so close == 4 means there are none and close == 12 means
    // eight, the most a 32-bit type can have.
    if (close == std::string::npos || close == 4 || close > 12) return false;
    uint32_t t = 0;
    for (size_t k = 4; k < close; ++k) {
      int d = hexDigit(rest[k]);
      if (d < 0) return false;
      t = t * 16 + uint32_t(d);
    }
    v.type = t;
    return parseHexBytes(rest, close + 2, v.data);
  }
  return false;
}

// Lines that do not parse are skipped; they never stop the rest of the file.
void parseStore(const std::string& text, Tree& tree) {
  RegKey* current = nullptr;
  size_t pos = 0;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    auto trimRight = [](std::string& s) {
      while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    };
    trimRight(line);
    size_t lead = 0;
    skipSpaces(line, lead);
    line.erase(0, lead);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Cleared before the line is checked, so the values below a rejected key line are dropped
      // instead of landing in the key before it.
      current = nullptr;
      // The last bracket ends the key, because a key name may itself contain one.
      size_t close = line.rfind(']');
      // "[-" marks a deletion in .reg syntax; such a line creates nothing here.
      if (close == std::string::npos || close < 2 || line[1] == '-') continue;
      std::string inner = line.substr(1, close - 1);
      std::vector<std::string> comps;
      size_t start = 0;
      bool ok = true;
      for (;;) {
        size_t bs = inner.find('\\', start);
        std::string c = inner.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
        if (!validName(c)) ok = false;
        comps.push_back(c);
        if (bs == std::string::npos) break;
        start = bs + 1;
      }
      // The extra 1 is the hive name, which is still the first component at this point.
      if (!ok || comps.size() > kMaxKeyDepth + 1) continue;
      int hive = hiveIndex(comps[0]);
      if (hive < 0) continue;
      comps.erase(comps.begin());
      // With no component left this is the hive itself, which is how values set directly on a hive
      // are read back.
      current = createPath(&tree.hives[hive], comps, 0, nullptr);
      continue;
    }
    if (line[0] != '@' && line[0] != '"') continue;
    // hex data wraps over lines ending in a backslash
    while (line.back() == '\\' && line.find("=hex") != std::string::npos && pos < text.size()) {
      // A line `"a"=hex:01,\` followed by `  02` becomes `"a"=hex:01,02`. The loop goes round
      // again if the joined line still ends in a backslash.
      line.pop_back();
      size_t e = text.find('\n', pos);
      if (e == std::string::npos) e = text.size();
      std::string next = text.substr(pos, e - pos);
      trimRight(next);
      size_t l = 0;
      skipSpaces(next, l);
      // a key or value line never continues hex data: leave it for the loop
      if (l >= next.size() || next[l] == '[' || next[l] == '"' || next[l] == '@') break;
      pos = e + 1;
      line += next.substr(l);
    }
    RegValue v;
    if (!current || !parseValueLine(line, v)) continue;
    // When a name appears twice under one key, the later data wins and the first spelling of the
    // name stays.
    if (RegValue* old = findValue(*current, v.name)) {
      old->type = v.type;
      old->data = v.data;
    } else {
      current->values.push_back(v);
    }
  }
}

// ---------------------------------------------------------------- writing

void appendQuoted(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    // Only quotes and backslashes are escaped, and parseQuoted takes the character after a
    // backslash as it is, so the two undo each other.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// A REG_SZ is written as text only when that reproduces its bytes exactly.
bool textForm(const RegValue& v) {
  // The final NUL has to be there because the text form implies it. Data without one, say the
  // bytes 61 62, is written as hex(1):61,62 and so comes back without one.
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
  for (size_t i = 0; i + 1 < v.data.size(); ++i) {
    char c = v.data[i];
    // A NUL inside the text or a line break would not survive the line-based text form, so such
    // data goes out as hex.
    if (c == '\0' || c == '\n' || c == '\r') return false;
  }
  return true;
}

void appendValue(std::string& out, const RegValue& v) {
  size_t lineStart = out.size();
  if (v.name.empty())
    out += '@';
  else
    appendQuoted(out, v.name);
  out += '=';
  char buf[32];
  if (textForm(v)) {
    // Drops the terminator that parseValueLine adds again.
    appendQuoted(out, v.data.substr(0, v.data.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    uint32_t x = 0;
    // Highest byte first out of little-endian data: 02 01 00 00 gives 00000102. The cast to
    // uint8_t stops a negative char from spreading its sign over the upper bits. A REG_DWORD of
    // another size takes the hex form below.
    for (int b = 3; b >= 0; --b) x = (x << 8) | uint8_t(v.data[b]);
    std::snprintf(buf, sizeof buf, "dword:%08x", x);
    out += buf;
  } else {
    if (v.type == REG_BINARY)
      out += "hex:";
    else {
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      out += buf;
    }
    // The name and the type prefix count towards the width of the first line.
    size_t col = out.size() - lineStart;
    for (size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%02x", uint8_t(v.data[i]));
      out += buf;
      col += 2;
      if (i + 1 < v.data.size()) {
        out += ',';
        ++col;
        if (col > 76) {
          // The break comes after a comma and only when more bytes follow, so a line ending in a
          // backslash always has a continuation for parseStore to join.
          out += "\\\n  ";
          col = 2;
        }
      }
    }
  }
  out += '\n';
}

void appendKey(std::string& out, const RegKey& k, const std::string& path, bool hiveRoot) {
  // The three hives exist in every Tree, so one without values needs no line. Any other key is
  // written even when empty, or it would be gone after the next reload.
  if (!hiveRoot || !k.values.empty()) {
    out += '[';
    out += path;
    out += "]\n";
    for (const RegValue& v : k.values) appendValue(out, v);
    out += '\n';
  }
  // Subkeys follow after all values of this key, because a value line belongs to the key line last
  // read.
  for (const auto& c : k.children) appendKey(out, *c.second, path + "\\" + c.second->name, false);
}

std::string serialize(const Tree& tree) {
  std::string out = kHeader;
  out += "\n\n";
  for (int i = 0; i < 3; ++i) appendKey(out, tree.hives[i], kHiveNames[i], true);
  return out;
}

// ---------------------------------------------------------------- the store

struct FileId {
  // A missing file compares as a state of its own, so a store that disappears or comes into being
  // is noticed as a change.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long sec = 0, nsec = 0;
  bool operator==(const FileId& o) const {
    // A rename over the store shows up as a new inode; size and modification time catch an edit
    // made in place.
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && sec == o.sec && nsec == o.nsec;
  }
};

FileId idOf(const struct stat& st) {
  FileId id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.sec = long(st.st_mtim.tv_sec);
  id.nsec = long(st.st_mtim.tv_nsec);
  return id;
}

struct Store {
  // Held by the Reg functions through their whole use of the store, since refresh may replace the
  // tree that their key pointers lead into.
  std::mutex mutex;
  std::string path;
  // false forces the next refresh to read the file, whatever id says.
  bool loaded = false;
  FileId id;
  std::unique_ptr<Tree> tree{new Tree};
  // The handles now open. A handle from a caller is looked up here before it is dereferenced, so a
  // closed or made-up one gives ERROR_INVALID_HANDLE.
  std::unordered_set<HKEY__*> handles;
};

Store& store() {
  static Store* s = new Store;  // outlives static destructors that still close keys
  return *s;
}

std::string storePath() {
  // CV_REGISTRY comes first, then XDG_CONFIG_HOME, then the home folder. The environment is read
  // on each call, so a change takes effect with the next registry call.
  const char* env = std::getenv("CV_REGISTRY");
  if (env && *env) return env;
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification demands.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      struct passwd* pw = getpwuid(getuid());
      home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.config";
  }
  return base + "/corvane/registry.reg";
}

void makeParentDirs(const std::string& file) {
  // For /a/b/c.reg this makes /a and /a/b. Failures are not reported here; they show when mutate
  // cannot open its lock file.
  for (size_t p = file.find('/', 1); p != std::string::npos; p = file.find('/', p + 1))
    mkdir(file.substr(0, p).c_str(), 0755);  // existing folders answer EEXIST
}

// Loads the store file into s.tree when it differs from what is loaded.
LONG refresh(Store& s) {
  std::string path = storePath();
  if (path != s.path) {
    s.path = path;
    s.loaded = false;
  }
  struct stat st;
  FileId now;
  // A missing file is not an error: now stays at exists == false and the registry is simply empty.
  if (stat(path.c_str(), &st) == 0) now = idOf(st);
  else if (errno != ENOENT) return ERROR_CANTREAD;
  if (s.loaded && now == s.id) return ERROR_SUCCESS;
  std::unique_ptr<Tree> tree(new Tree);
  if (now.exists) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return ERROR_CANTREAD;
      // The file went away between stat and open, so it is treated as missing.
      now = FileId();
    } else {
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxStoreBytes) {
        close(fd);
        return ERROR_CANTREAD;
      }
      // Taken again from the open descriptor: a writer may have renamed a new file into place
      // after the stat above, and the id has to describe the text that is read.
      now = idOf(st);
      std::string text;
      text.resize(size_t(st.st_size));
      size_t got = 0;
      while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
      }
      close(fd);
      text.resize(got);
      parseStore(text, *tree);
    }
  }
  // Replaced only after the new tree is complete, so the error returns above leave the old one in
  // place. Every RegKey pointer taken before this line is now dangling.
  s.tree = std::move(tree);
  s.id = now;
  s.loaded = true;
  return ERROR_SUCCESS;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as failure, which makes mutate drop its temporary file
    // and keep the old store.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Temporary files are named "<store>.tmp.<pid>.<n>". One left behind by a
// writer that was killed before its rename is removed by the next writer:
// the caller holds the file lock, so no live writer of this store is between
// creating and renaming its file, and the process named in the name must be
// gone as well. Any other file is left alone.
void removeStaleTemporaries(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "reg" gives ".", "/reg" gives "/", and "/a/reg" gives "/a".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // <pid>.<n>, both decimal
    const size_t dot = name.find('.', prefix.size());
    auto digits = [&](size_t from, size_t to) {
      // At most 10 digits, which atoll can hold; the range check below then rejects what does not
      // fit a pid.
      if (to <= from || to - from > 10) return false;
      for (size_t i = from; i < to; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
      return true;
    };
    if (dot == std::string::npos || !digits(prefix.size(), dot) || !digits(dot + 1, name.size())) continue;
    const long long pid = std::atoll(name.substr(prefix.size(), dot - prefix.size()).c_str());
    // A pid of 0 would make kill address the caller's process group instead of one process.
    if (pid <= 0 || pid > 0x7FFFFFFF || pid_t(pid) == getpid()) continue;
    // Signal 0 sends nothing and only tests whether the process exists. A failure other than
    // ESRCH, such as EPERM for another user's process, leaves the file alone.
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    // Gathered first and removed after closedir, so the folder does not change while it is being
    // read.
    stale.push_back(dir + "/" + name);
  }
  closedir(d);
  for (const std::string& f : stale) unlink(f.c_str());
}

// Applies change to the latest store under the file lock and writes the result
// when change reports a modification. Caller holds s.mutex.
template <class Change>
LONG mutate(Store& s, Change change) {
  std::string path = storePath();
  makeParentDirs(path);
  // The lock is on a file of its own because the rename replaces the store: a lock on the store
  // would stay with the old file, and the next writer would lock the new one.
  std::string lockPath = path + ".lock";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return ERROR_CANTWRITE;
  // Waits until the other writer is done; a signal only restarts the wait.
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lock);
      return ERROR_CANTWRITE;
    }
  }
  // Reloads under the lock, so the change is applied to what the last writer left and not to an
  // older copy in memory.
  LONG r = refresh(s);
  bool modified = false;
  // change must set modified whenever it touches the tree and must touch nothing when it returns
  // an error. Otherwise memory would differ from the file while s.id still matches, and refresh
  // would not notice.
  if (r == ERROR_SUCCESS) r = change(*s.tree, modified);
  if (r == ERROR_SUCCESS && modified) {
    removeStaleTemporaries(path);
    static std::atomic<unsigned> counter{0};
    // The pid keeps processes apart and the counter keeps writes of one process apart, in the form
    // removeStaleTemporaries looks for, such as registry.reg.tmp.4711.0.
    std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    std::string text = serialize(*s.tree);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, text);
    // close can report a write error that write did not, so the file is not used if it fails.
    if (fd >= 0 && close(fd) != 0) ok = false;
    // The rename replaces the store in one step: a reader opens either the old file or the
    // complete new one.
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
      struct stat st;
      // Remembers our own file, so the next refresh does not read back what is already in memory.
      if (stat(path.c_str(), &st) == 0) s.id = idOf(st);
      else s.loaded = false;
    } else {
      if (fd >= 0) unlink(tmp.c_str());
      s.loaded = false;  // memory now differs from the file; reload next time
      r = ERROR_CANTWRITE;
    }
  }
  // The lock file is left in place. Removing it would let one process lock the old file and
  // another a new one under the same name.
  flock(lock, LOCK_UN);
  close(lock);
  return r;
}

LONG splitSubKey(LPCSTR subKey, std::vector<std::string>& comps) {
  // No subkey adds nothing to comps, so the target is the key of the handle itself.
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  if (subKey[0] == '\\') return ERROR_BAD_PATHNAME;
  std::string s(subKey);
  size_t start = 0;
  for (;;) {
    size_t bs = s.find('\\', start);
    std::string c = s.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
    if (!c.empty()) {
      if (!validName(c)) return ERROR_INVALID_PARAMETER;
      comps.push_back(c);
    }
    if (bs == std::string::npos) break;
    start = bs + 1;
  }
  return ERROR_SUCCESS;
}

// Tells the three constant handles from those made by newHandle. They are not in Store::handles
// and must not be dereferenced, so callers ask here before they use key->path.
int predefinedHive(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return 0;
  if (key == HKEY_CURRENT_USER) return 1;
  if (key == HKEY_LOCAL_MACHINE) return 2;
  return -1;
}

// The key a handle names, as hive + path; the handle itself is validated.
LONG handleTarget(Store& s, HKEY key, LPCSTR subKey, HKEY__& out) {
  int hive = predefinedHive(key);
  if (hive >= 0) {
    out.hive = hive;
    out.path.clear();
    out.sam = KEY_ALL_ACCESS;
  } else if (key && s.handles.count(key)) {
    // Copies the path and rights of the base; the subkey's parts are then appended. A handle on
    // Software with subkey A\B gives Software, A, B.
    out = *key;
  } else {
    return ERROR_INVALID_HANDLE;
  }
  return splitSubKey(subKey, out.path);
}

// The key an open handle names, in the store as it is on disk now (the
// caller holds the store's lock); ERROR_KEY_DELETED once it is gone.
LONG currentKey(Store& s, HKEY key, RegKey*& k) {
  HKEY__ target;
  LONG r = handleTarget(s, key, nullptr, target);
  if (r != ERROR_SUCCESS) return r;
  // Must come before findKey, since it may replace the tree. The k returned holds only while the
  // caller keeps the mutex.
  if ((r = refresh(s)) != ERROR_SUCCESS) return r;
  k = findKey(*s.tree, target.hive, target.path);
  return k ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The handle belongs to the store until RegCloseKey deletes it. Its rights are those asked for in
// this call, not those of the base handle.
HKEY newHandle(Store& s, const HKEY__& target, REGSAM sam) {
  HKEY__* h = new HKEY__(target);
  h->sam = sam;
  s.handles.insert(h);
  return h;
}

// Every bit of need has to be present, not just one of them.
bool canWrite(REGSAM sam, REGSAM need) { return (sam & need) == need; }

}  // namespace

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM sam, SECURITY_ATTRIBUTES*, PHKEY result,
                     DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.mutex);
  HKEY__ target;
  LONG r = handleTarget(s, key, subKey, target);
  if (r != ERROR_SUCCESS) return r;
  if (target.path.size() > kMaxKeyDepth) return ERROR_BAD_PATHNAME;
  // The part of target.path that comes from the base handle. key->path may be read because
  // handleTarget has just found the handle valid.
  size_t baseDepth = predefinedHive(key) >= 0 ? 0 : key->path.size();
  REGSAM baseSam = predefinedHive(key) >= 0 ? KEY_ALL_ACCESS : key->sam;
  if ((r = refresh(s)) != ERROR_SUCCESS) return r;
  bool created = false;
  // An existing key is opened without the file lock and needs no right to create subkeys; only a
  // missing one goes through mutate.
  if (!findKey(*s.tree, target.hive, target.path)) {
    if (!canWrite(baseSam, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    r = mutate(s, [&](Tree& tree, bool& modified) -> LONG {
      // Looked up again on the locked, reloaded tree: a base that another process deleted
      // meanwhile is reported and not silently made anew.
      RegKey* base = findKey(tree, target.hive, target.path, baseDepth);
      if (!base) return ERROR_KEY_DELETED;
      createPath(base, target.path, baseDepth, &created);
      // Another process may have created the key since the check above; then created stays false,
      // nothing is written and the caller is told the key existed.
      modified = created;
      return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return r;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = newHandle(s, target, sam);
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.mutex);
  HKEY__ target;
  LONG r = handleTarget(s, key, subKey, target);
  if (r != ERROR_SUCCESS) return r;
  if ((r = refresh(s)) != ERROR_SUCCESS) return r;
  if (!findKey(*s.tree, target.hive, target.path)) {
    // Tells a missing subkey from a base key that was itself deleted after its handle was opened.
    bool baseGone = predefinedHive(key) < 0 && !findKey(*s.tree, key->hive, key->path);
    return baseGone ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  }
  *result = newHandle(s, target, sam);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.mutex);
  RegKey* k = nullptr;
  LONG r = currentKey(s, key, k);
  if (r != ERROR_SUCCESS) return r;
  // A null name means the default value, which is stored under the empty name.
  RegValue* v = findValue(*k, valueName ? valueName : "");
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  DWORD size = DWORD(v->data.size());
  // Without dataSize the call only tests that the value exists and reports its type.
  if (!dataSize) return ERROR_SUCCESS;
  if (data) {
    // Nothing is copied when the buffer is too small; the caller gets the size needed and can call
    // again. With data null the same size comes back as success.
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, v->data.data(), size);
  }
  *dataSize = size;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  std::string name = valueName ? valueName : "";
  // A line break in the name would split its line in the store file.
  if (name.size() > 16383 || name.find_first_of("\r\n") != std::string::npos) return ERROR_INVALID_PARAMETER;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.mutex);
  HKEY__ target;
  LONG r = handleTarget(s, key, nullptr, target);
  if (r != ERROR_SUCCESS) return r;
  if (!canWrite(target.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Null data with size 0 is allowed, but std::string must not be built from a null pointer, so an
  // empty text stands in.
  std::string bytes(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), dataSize);
  return mutate(s, [&](Tree& tree, bool& modified) -> LONG {
    RegKey* k = findKey(tree, target.hive, target.path);
    // The key may have been deleted since the handle was opened; a write does not bring it back.
    if (!k) return ERROR_KEY_DELETED;
    RegValue* v = findValue(*k, name);
    if (!v) {
      k->values.push_back(RegValue());
      // Points into the vector, so nothing may be added to it while v is in use.
      v = &k->values.back();
      v->name = name;
    } else if (v->type == type && v->data == bytes) {
      return ERROR_SUCCESS;  // unchanged: no rewrite
    }
    v->type = type;
    v->data = bytes;
    modified = true;
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, LPSTR keyClass, DWORD* classSize,
                   FILETIME* lastWrite) {
  if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.mutex);
  RegKey* k = nullptr;
  LONG r = currentKey(s, key, k);
  if (r != ERROR_SUCCESS) return r;
  // Indexes count subkeys in upper-case name order. Creating or deleting one between two calls
  // shifts those after it, so a loop that deletes as it goes should ask for index 0 again.
  if (index >= k->children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = k->children.begin();
  std::advance(it, index);
  const std::string& n = it->second->name;
  // On entry *nameSize counts the terminator, on return it does not: "Abc" needs 4 and reports 3.
  // When the buffer is too small, *nameSize is left as it was.
  if (n.size() + 1 > *nameSize) return ERROR_MORE_DATA;
  std::memcpy(name, n.c_str(), n.size() + 1);
  *nameSize = DWORD(n.size());
  // The store keeps neither a class nor a write time, so both come back empty.
  if (keyClass && classSize && *classSize) keyClass[0] = '\0';
  if (classSize) *classSize = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.mutex);
  HKEY__ target;
  LONG r = handleTarget(s, key, subKey, target);
  if (r != ERROR_SUCCESS) return r;
  if (target.path.empty()) return ERROR_ACCESS_DENIED;  // a hive root
  // For a key opened by handle, an empty subkey is allowed and names that key itself.
  size_t baseDepth = predefinedHive(key) >= 0 ? 0 : key->path.size();
  return mutate(s, [&](Tree& tree, bool& modified) -> LONG {
    // The base is checked first, so a deleted base gives ERROR_KEY_DELETED and a missing subkey
    // gives ERROR_FILE_NOT_FOUND.
    if (!findKey(tree, target.hive, target.path, baseDepth)) return ERROR_KEY_DELETED;
    // The path is not empty here, so size() - 1 cannot wrap; the key is erased from its parent's
    // map, which frees it with its values.
    RegKey* parent = findKey(tree, target.hive, target.path, target.path.size() - 1);
    if (!parent) return ERROR_FILE_NOT_FOUND;
    auto it = parent->children.find(upper(target.path.back()));
    if (it == parent->children.end()) return ERROR_FILE_NOT_FOUND;
    if (!it->second->children.empty()) return ERROR_ACCESS_DENIED;  // as Windows: leaves only
    parent->children.erase(it);
    // Handles still open on the key stay valid as handles: they report ERROR_KEY_DELETED on use
    // and still have to be closed.
    modified = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::string name = valueName ? valueName : "";
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.mutex);
  HKEY__ target;
  LONG r = handleTarget(s, key, nullptr, target);
  if (r != ERROR_SUCCESS) return r;
  if (!canWrite(target.sam, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return mutate(s, [&](Tree& tree, bool& modified) -> LONG {
    RegKey* k = findKey(tree, target.hive, target.path);
    if (!k) return ERROR_KEY_DELETED;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
      if (sameName(it->name, name)) {
        // erase invalidates the iterator, so the loop has to be left at once; names are unique
        // within a key, so there is nothing more to find.
        k->values.erase(it);
        modified = true;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
}

LONG RegCloseKey(HKEY key) {
  // The three constant handles were never allocated, so closing one does nothing and succeeds.
  if (predefinedHive(key) >= 0) return ERROR_SUCCESS;
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.mutex);
  // Taken out of the set before it is freed, so the freed handle can no longer pass the check in
  // handleTarget.
  if (!key || !s.handles.erase(key)) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}
