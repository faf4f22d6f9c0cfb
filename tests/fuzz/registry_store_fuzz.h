// Fuzz entry over the registry store's file parser: the input bytes become
// the store file, then every key is opened and enumerated and every value
// name that occurs in the text is queried through the size protocol. A key
// is then created and deleted again, which makes the store rewrite the file
// from what it parsed; a fresh parse of that file must show the same tree.
// Shared by the libFuzzer target and the gtest over its seeds.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/winreg.h"

namespace regfuzz {

[[noreturn]] inline void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "registry store fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

// The value names of the input: a quoted text at the start of a line
// (backslash escapes the next character, as in the store) followed by '='.
// Bounded so that a large input keeps each run short.
inline std::vector<std::string> valueNames(const std::string& text, size_t limit) {
  std::set<std::string> seen{""};
  std::vector<std::string> out{""};
  for (size_t i = 0; i < text.size() && out.size() < limit;) {
    size_t eol = text.find('\n', i);
    if (eol == std::string::npos) eol = text.size();
    size_t j = i;
    while (j < eol && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < eol && text[j] == '"') {
      std::string s;
      for (++j; j < eol && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < eol) ++j;
        s += text[j];
      }
      for (++j; j < eol && (text[j] == ' ' || text[j] == '\t');) ++j;
      if (j < eol && text[j] == '=' && s.find('\0') == std::string::npos && seen.insert(s).second) out.push_back(s);
    }
    i = eol + 1;
  }
  return out;
}

// Each call walks down the key's path, so a dump spends a budget of path
// steps: a deep chain of keys times many names would slow the fuzzer to a
// crawl. The walk order is fixed, so equal trees give equal dumps.
struct Budget {
  size_t steps = 100000;
  bool spend(size_t calls, size_t depth) {
    const size_t cost = calls * (depth + 1);
    if (steps < cost) return (steps = 0), false;
    steps -= cost;
    return true;
  }
};

// One line per key and per value found: the readable state of the store.
inline void dumpValues(HKEY k, const std::string& path, size_t depth, const std::vector<std::string>& names,
                       Budget& budget, std::vector<std::string>& out) {
  for (const std::string& name : names) {
    if (!budget.spend(4, depth)) return;
    DWORD type = 0xDEADBEEF, size = 0;
    LONG r = RegQueryValueExA(k, name.c_str(), nullptr, &type, nullptr, &size);
    if (r == ERROR_FILE_NOT_FOUND) continue;
    if (r != ERROR_SUCCESS) fail("size query", path + " " + name + " " + std::to_string(r));
    std::vector<BYTE> data(size_t(size) + 1, 0xA5);
    if (size > 0) {
      DWORD small = size - 1;
      if (RegQueryValueExA(k, name.c_str(), nullptr, nullptr, data.data(), &small) != ERROR_MORE_DATA ||
          small != size)
        fail("short buffer", path + " " + name);
      if (data[size - 1] != 0xA5) fail("short buffer overwritten", path + " " + name);
    }
    DWORD got = size, type2 = 0;
    if (RegQueryValueExA(k, name.c_str(), nullptr, &type2, data.data(), &got) != ERROR_SUCCESS || got != size ||
        type2 != type || data[size] != 0xA5)
      fail("data query", path + " " + name);
    if (name.empty()) {  // a null name is the default value as well
      DWORD nullSize = 0;
      if (RegQueryValueExA(k, nullptr, nullptr, nullptr, nullptr, &nullSize) != ERROR_SUCCESS || nullSize != size)
        fail("null name", path);
    }
    out.push_back(path + " | " + name + " | " + std::to_string(type) + " | " +
                  std::string(reinterpret_cast<const char*>(data.data()), size));
  }
}

// Walks every key of the three hives, depth first without recursion.
inline std::vector<std::string> dumpStore(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  Budget budget;
  const HKEY hives[3] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  const char* const hiveNames[3] = {"HKCR", "HKCU", "HKLM"};
  struct Frame {
    HKEY key;
    std::string path;
    DWORD next;
  };
  for (int h = 0; h < 3; ++h) {
    std::vector<Frame> stack{{hives[h], hiveNames[h], 0}};
    dumpValues(hives[h], hiveNames[h], 0, names, budget, out);
    while (!stack.empty()) {
      Frame& f = stack.back();
      char name[256];
      DWORD size = sizeof name;
      const bool affordable = budget.spend(3, stack.size());
      LONG r = affordable ? RegEnumKeyExA(f.key, f.next++, name, &size, nullptr, nullptr, nullptr, nullptr)
                          : ERROR_NO_MORE_ITEMS;
      if (r == ERROR_NO_MORE_ITEMS) {
        if (f.key != hives[h]) RegCloseKey(f.key);
        stack.pop_back();
        continue;
      }
      if (r != ERROR_SUCCESS || size != std::strlen(name) || size == 0) fail("enumerate", f.path);
      DWORD tiny = size;  // one byte short of the name and its NUL
      char buf[256];
      if (RegEnumKeyExA(f.key, f.next - 1, buf, &tiny, nullptr, nullptr, nullptr, nullptr) != ERROR_MORE_DATA)
        fail("enumerate short buffer", f.path);
      HKEY child = nullptr;
      if (RegOpenKeyExA(f.key, name, 0, KEY_READ, &child) != ERROR_SUCCESS || !child)
        fail("open enumerated key", f.path + "\\" + name);
      std::string path = f.path + "\\" + name;
      out.push_back(path);
      dumpValues(child, path, stack.size(), names, budget, out);
      stack.push_back({child, path, 0});  // f is not used after this
    }
  }
  return out;
}

inline bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  return bool(f);
}

// The store switches files when CV_REGISTRY names another path, which makes
// the next call parse the file again as a fresh process would.
inline void useStore(const std::string& path) {
  setenv("CV_REGISTRY", path.c_str(), 1);
  HKEY k = nullptr;
  RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &k);
  if (k) RegCloseKey(k);
}

// One folder for the whole process, emptied by each run and removed at exit.
inline const std::string& scratchDir() {
  static char made[32] = "/tmp/cvregfuzzXXXXXX";
  static const std::string dir = [] {
    if (!mkdtemp(made)) return std::string("/tmp");
    std::atexit([] { rmdir(made); });
    return std::string(made);
  }();
  return dir;
}

inline int runStore(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char* old = std::getenv("CV_REGISTRY");
  const std::string saved = old ? old : "";
  const std::string dir = scratchDir();
  const std::string storeFile = dir + "/store.reg", emptyFile = dir + "/empty.reg";
  if (!writeFile(storeFile, data, size)) fail("scratch file", storeFile);

  useStore(emptyFile);
  useStore(storeFile);
  const std::vector<std::string> names =
      valueNames(std::string(reinterpret_cast<const char*>(data), size), 32);
  // Larger inputs are only parsed, rewritten and parsed again: a walk over
  // them costs seconds and would keep the fuzzer from the small ones.
  const bool walk = size <= 16384;
  const std::vector<std::string> before = walk ? dumpStore(names) : std::vector<std::string>();

  // A change rewrites the whole file from the parsed tree; a new parse must
  // give back every key and value.
  const char* parent = "CorvaneFuzzProbe";
  const char* probe = "CorvaneFuzzProbe\\Key";
  HKEY k = nullptr;
  const bool parentExisted = RegOpenKeyExA(HKEY_CURRENT_USER, parent, 0, KEY_READ, &k) == ERROR_SUCCESS;
  if (k) RegCloseKey(k);
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, probe, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) !=
      ERROR_SUCCESS)
    fail("create probe", "");
  RegCloseKey(k);
  if (disposition == REG_CREATED_NEW_KEY) {
    if (RegDeleteKeyA(HKEY_CURRENT_USER, probe) != ERROR_SUCCESS) fail("delete probe", "");
    if (!parentExisted && RegDeleteKeyA(HKEY_CURRENT_USER, parent) != ERROR_SUCCESS) fail("delete probe parent", "");
    useStore(emptyFile);
    useStore(storeFile);
    const std::vector<std::string> after = walk ? dumpStore(names) : std::vector<std::string>();
    if (after != before) {
      std::string diff;
      for (size_t i = 0; i < before.size() || i < after.size(); ++i) {
        const std::string a = i < before.size() ? before[i] : "(none)", b = i < after.size() ? after[i] : "(none)";
        if (a != b) {
          diff = "parsed: " + a + "\nrewritten: " + b;
          break;
        }
      }
      fail("rewrite changed the store", diff);
    }
  }

  // Leave the empty store loaded: the parsed tree is freed within this run,
  // and libFuzzer sees no growth that looks like a leak.
  useStore(emptyFile);
  unlink(storeFile.c_str());
  unlink((storeFile + ".lock").c_str());
  if (old) setenv("CV_REGISTRY", saved.c_str(), 1);
  else unsetenv("CV_REGISTRY");
  return 0;
}

}  // namespace regfuzz
