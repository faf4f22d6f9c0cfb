/*
 * Exercises the registry calls against a store kept in a text file, with a TempRegistry set up for
 * each store used. Small helpers create keys, write raw bytes or terminated text, and read values
 * and subkey names back. Where the file itself matters, a test compares its text or writes it by
 * hand, and forceReload makes later answers come from parsing, not from memory. Two tests also
 * fork, to check that writers sharing one store lose nothing and clean up after dead ones.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/win32/winreg.h"
#include "testkit/TempRegistry.h"

namespace {

const char kClassKey[] = "CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

HKEY create(HKEY base, const char* sub, DWORD* disposition = nullptr) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExA(base, sub, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                            disposition),
            ERROR_SUCCESS)
      << sub;
  return k;
}

// Passes the length of the string, so zeros inside it and a missing terminator reach the call
// unchanged.
LONG setBytes(HKEY k, const char* name, DWORD type, const std::string& bytes) {
  return RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
}
LONG setText(HKEY k, const char* name, const std::string& text) {
  // Adds the terminator to the data: "Free" becomes 5 bytes, which is why expected values below
  // are built as std::string("Free", 5).
  return setBytes(k, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
}

// Reads a value completely; "" with type REG_NONE when absent.
std::string query(HKEY k, const char* name, DWORD* type = nullptr) {
  DWORD size = 0, t = REG_NONE;
  // The first call passes no buffer and only learns type and size; the second fetches the data.
  if (RegQueryValueExA(k, name, nullptr, &t, nullptr, &size) != ERROR_SUCCESS) {
    if (type) *type = REG_NONE;
    return "";
  }
  std::string out(size, '\0');
  EXPECT_EQ(RegQueryValueExA(k, name, nullptr, &t, reinterpret_cast<BYTE*>(&out[0]), &size), ERROR_SUCCESS);
  out.resize(size);
  if (type) *type = t;
  return out;
}

std::vector<std::string> subkeys(HKEY k) {
  std::vector<std::string> names;
  // Indexes are asked for from 0 until the store says there are no more. Any other error fails the
  // test and also ends the loop, which would otherwise never stop.
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Set again on each turn, because the call replaces the buffer size with the name's length,
    // without the terminator.
    DWORD size = sizeof name;
    LONG r = RegEnumKeyExA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) {
      EXPECT_EQ(r, ERROR_NO_MORE_ITEMS);
      break;
    }
    EXPECT_EQ(size, std::strlen(name));
    names.push_back(name);
  }
  return names;
}

// Makes the next call parse the store file again, as a fresh process would.
void forceReload(const TempRegistry& reg) {
  // Switches to another store path, makes one call there and switches back, so that the contents
  // in memory no longer belong to the path in use.
  setenv("CV_REGISTRY", (reg.dir() + "/other.reg").c_str(), 1);
  HKEY k = nullptr;
  RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &k);
  if (k) RegCloseKey(k);
  setenv("CV_REGISTRY", reg.path().c_str(), 1);
}

}  // namespace

TEST(Registry, CreateOpenQuerySet) {
  TempRegistry reg;
  DWORD disp = 0;
  HKEY k = create(HKEY_CLASSES_ROOT, kClassKey, &disp);
  EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
  HKEY again = create(HKEY_CLASSES_ROOT, "clsid\\{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", &disp);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);

  ASSERT_EQ(setText(k, nullptr, "Display name"), ERROR_SUCCESS);
  ASSERT_EQ(setText(k, "ThreadingModel", "Both"), ERROR_SUCCESS);
  ASSERT_EQ(setText(again, "THREADINGMODEL", "Free"), ERROR_SUCCESS);  // same value, first case kept

  DWORD type = 0, size = 0;
  // An empty name and a null name both mean the key's default value.
  EXPECT_EQ(RegQueryValueExA(again, "", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 13u);  // the terminator counts
  char small[4];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  // A buffer that is too small still gets the needed size reported: 12 characters and the
  // terminator.
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(query(k, "threadingmodel"), std::string("Free", 5));
  size = 8;
  EXPECT_EQ(RegQueryValueExA(k, "absent", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(k, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
            ERROR_INVALID_PARAMETER);

  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{nothing}", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "\\CLSID", 0, KEY_READ, &missing), ERROR_BAD_PATHNAME);

  // Relative opens, hives kept apart, key case as first written.
  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "ClSiD", 0, KEY_READ, &clsid), ERROR_SUCCESS);
  HKEY viaRelative = nullptr;
  ASSERT_EQ(RegOpenKeyExA(clsid, "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 0, KEY_READ, &viaRelative),
            ERROR_SUCCESS);
  EXPECT_EQ(query(viaRelative, nullptr), std::string("Display name", 13));
  EXPECT_EQ(subkeys(clsid), std::vector<std::string>{"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"});
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "CLSID", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  HKEY user = create(HKEY_CURRENT_USER, "Software\\Corvane");
  // The length is explicit because the literal holds zeros; 10 is stored low byte first.
  EXPECT_EQ(setBytes(user, "n", REG_DWORD, std::string("\x0a\0\0\0", 4)), ERROR_SUCCESS);

  // A read-only handle may not write; an existing subkey still opens through it.
  EXPECT_EQ(setText(clsid, "x", "y"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  // Create acts as a plain open here, so the parent's read-only access is enough; making {NEW}
  // below needs write access.
  EXPECT_EQ(RegCreateKeyExA(clsid, "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", 0, nullptr, 0, KEY_READ, nullptr,
                            &sub, &disp),
            ERROR_SUCCESS);
  EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(RegCreateKeyExA(clsid, "{NEW}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &missing, &disp),
            ERROR_ACCESS_DENIED);

  for (HKEY h : {k, again, clsid, viaRelative, user, sub}) EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);  // already closed
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST(Registry, EnumerateAndDelete) {
  TempRegistry reg;
  HKEY root = create(HKEY_CLASSES_ROOT, "Corvane");
  // Created out of order, and leaf brings its parent gamma with it; the listing comes back sorted
  // without regard to case.
  for (const char* n : {"beta", "Alpha", "gamma\\leaf"}) RegCloseKey(create(root, n));
  EXPECT_EQ(subkeys(root), (std::vector<std::string>{"Alpha", "beta", "gamma"}));

  // "Alpha" needs 6 bytes with its terminator, so 4 are too few.
  char name[4];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(root, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(root, 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(RegDeleteKeyA(root, "gamma"), ERROR_ACCESS_DENIED);  // has a subkey
  // A path deletes only its last key: gamma stays, now empty, and can be deleted in its own call.
  EXPECT_EQ(RegDeleteKeyA(root, "GAMMA\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(root, "gamma\\leaf"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(root, "gamma"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);

  HKEY beta = create(root, "beta");
  ASSERT_EQ(setText(beta, "v", "1"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(beta, "V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(beta, "v"), ERROR_FILE_NOT_FOUND);

  // A handle to a key deleted meanwhile answers, it does not crash.
  EXPECT_EQ(RegDeleteKeyA(root, "beta"), ERROR_SUCCESS);
  DWORD dsize = 0;
  EXPECT_EQ(RegQueryValueExA(beta, "v", nullptr, nullptr, nullptr, &dsize), ERROR_KEY_DELETED);
  EXPECT_EQ(setText(beta, "v", "2"), ERROR_KEY_DELETED);
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(beta, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExA(beta, "child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(subkeys(root), std::vector<std::string>{"Alpha"});
  EXPECT_EQ(RegCloseKey(beta), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&size)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
}

TEST(Registry, FileTextAndByteExactRoundTrip) {
  TempRegistry reg;
  std::string member;  // 16 bytes, as a category's member list holds them
  // Only the low byte is kept, so the fifth is 0x02 + 0x4F * 4 = 0x13E, which appears as 3e in the
  // hex line expected below.
  for (int i = 0; i < 16; ++i) member += char(0x02 + 0x4F * i);
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  // Besides ordinary values, the cases hold data that a quoted string or a dword cannot carry,
  // such as text without a terminator; bytes and type must both come back.
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"", REG_SZ, std::string("Orvix \"decoder\" C:\\bin\\x.dll") + '\0'},
      {"value", REG_BINARY, member},
      {"all", REG_BINARY, all},
      {"empty", REG_BINARY, ""},
      {"n", REG_DWORD, std::string("\x0a\0\0\0", 4)},
      {"unterminated", REG_SZ, "abc"},
      {"embedded", REG_SZ, std::string("a\0b\nc\0", 6)},
      {"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"short dword", REG_DWORD, "\x01\x02"},
      {"na\"me\\", REG_SZ, std::string("\\\\\"\0", 4)},
  };
  HKEY k = create(HKEY_CLASSES_ROOT, kClassKey);
  for (const Case& c : cases) ASSERT_EQ(setBytes(k, c.name, c.type, c.bytes), ERROR_SUCCESS) << c.name;
  RegCloseKey(k);

  const std::string text = reg.text();
  EXPECT_EQ(text.compare(0, 37, "Windows Registry Editor Version 5.00\n"), 0) << text;
  // Each text starts and ends with a newline, so it matches whole lines only. Quotes and
  // backslashes get a backslash before them; a REG_SZ without a terminator is written as hex(1),
  // because a quoted line would imply one.
  for (const char* line : {
           "\n[HKEY_CLASSES_ROOT\\CLSID]\n",
           "\n[HKEY_CLASSES_ROOT\\CLSID\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}]\n",
           "\n@=\"Orvix \\\"decoder\\\" C:\\\\bin\\\\x.dll\"\n",
           "\n\"value\"=hex:02,51,a0,ef,3e,8d,dc,2b,7a,c9,18,67,b6,05,54,a3\n",
           "\n\"n\"=dword:0000000a\n",
           "\n\"empty\"=hex:\n",
           "\n\"unterminated\"=hex(1):61,62,63\n",
           "\n\"na\\\"me\\\\\"=\"\\\\\\\\\\\"\"\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  for (size_t p = 0, e; p < text.size(); p = e + 1) {  // long hex wraps as regedit does
    e = text.find('\n', p);
    EXPECT_LE(e - p, 80u);
  }

  forceReload(reg);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ, &k), ERROR_SUCCESS);
  for (const Case& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(query(k, c.name, &type), c.bytes) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  RegCloseKey(k);
  EXPECT_EQ(reg.text(), text);  // reading rewrote nothing
}

TEST(Registry, ReadsHandWrittenFiles) {
  TempRegistry reg;
  // One file with a byte order mark, CRLF and plain LF line ends, a comment, a hive name in lower
  // case, a hex list continued after a backslash, and spaces around a name and its equals sign.
  reg.write(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[hkey_classes_root\\CLSID\\{A}]\r\n"
      "@=\"name\"\r\n"
      "\"list\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"m\"=hex(7):61,00,00\r\n"
      "  \"spaced\" = dword:FF\r\n"
      "[HKEY_LOCAL_MACHINE\\Software]\n"
      "\"t\"=\"x\"\n");
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{a}", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(query(k, ""), std::string("name", 5));
  EXPECT_EQ(query(k, "list"), "\x01\x02\x03\x04");
  DWORD type = 0;
  EXPECT_EQ(query(k, "m", &type), std::string("a\0\0", 3));
  EXPECT_EQ(type, REG_MULTI_SZ);
  // Two hex digits are enough for a dword: FF is read as 000000ff and stored low byte first.
  EXPECT_EQ(query(k, "spaced"), std::string("\xff\0\0\0", 4));
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(query(k, "t"), std::string("x", 2));
  RegCloseKey(k);
}

TEST(Registry, MalformedStoreNeverCrashes) {
  // Follows every damaged body in the file, so each case shows that reading recovers by this key
  // line and still finds its value.
  const std::string good = "[HKEY_CLASSES_ROOT\\Good]\n\"v\"=\"ok\"\n";
  // Two bodies lean on the key that follows: one has a deletion header for Good with a wrong
  // value, which must not win, and one ends in a continuation backslash right before Good's own
  // header.
  std::vector<std::string> bodies = {
      "[",
      "[]\n[HKEY_CLASSES_ROOT\\]\n[HKEY_CLASSES_ROOT\\\\x]\n@=\"y\"",
      "[HKEY_NOWHERE\\A]\n@=\"lost\"\n",
      "[-HKEY_CLASSES_ROOT\\Good]\n\"v\"=\"bad\"\n",
      "[HKEY_CLASSES_ROOT\\A]\n\"a\"=hex:zz,01\n\"b\"=dword:123456789\n\"c\"=dword:\n\"d\"=hex(:00\n"
      "\"e\"=hex(123456789):00\n@=\"unterminated\n\"f\n\"g\"=\"x\"trailing\n\"h\"=hex:1\n\"i\"=\\\n",
      "\"orphan\"=\"before any key\"\n@=hex:01,\\",
      std::string("[HKEY_CLASSES_ROOT\\N\0ul]\n\0\0\"z\"=\"\0\"\n", 30),
      "[HKEY_CLASSES_ROOT\\" + std::string(300, 'k') + "]\n@=\"long\"\n",
  };
  std::mt19937 rng(7);
  for (int n = 0; n < 20; ++n) {
    std::string noise(size_t(rng() % 400), '\0');
    // Picks from 55 characters, indexes 0 to 54, which leaves out the literal's terminator. They
    // are characters the syntax uses, so the noise can form nearly valid lines.
    for (char& c : noise) c = "[]\\\"@=:,hexdword(0123456789abcdef)\n\r -HKEY_CLASSES_ROOT"[rng() % 55];
    bodies.push_back(noise);
  }
  for (const std::string& body : bodies) {
    TempRegistry reg;
    reg.write(body + "\n" + good);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Good", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS) << body;
    EXPECT_EQ(query(k, "v"), std::string("ok", 3));
    // Writing makes the store save itself with whatever it understood from the body; the reload
    // below then shows that the saved file can be read.
    EXPECT_EQ(setText(k, "w", "new"), ERROR_SUCCESS);
    RegCloseKey(k);
    for (HKEY hive : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) subkeys(hive);
    forceReload(reg);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Good", 0, KEY_READ, &k), ERROR_SUCCESS) << body;
    EXPECT_EQ(query(k, "w"), std::string("new", 4));
    RegCloseKey(k);
  }
}

// Two processes registering at the same time: every key of both survives.
TEST(Registry, ConcurrentWritersLoseNothing) {
  TempRegistry reg;
  const int kWrites = 120;
  RegCloseKey(create(HKEY_CLASSES_ROOT, "Before"));  // this process has the store loaded
  EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT), std::vector<std::string>{"Before"});
  pid_t kids[2];
  for (int p = 0; p < 2; ++p) {
    // Each child starts with a copy of the loaded store, which goes out of date as soon as the
    // other writes. A child saving only what it has in memory would erase the other's keys.
    kids[p] = fork();
    ASSERT_GE(kids[p], 0);
    if (kids[p] == 0) {
      // Failures are counted and sent as the exit status, since a failed check in the child would
      // not reach the parent's test result.
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        std::string sub = "Proc" + std::to_string(p) + "\\Key" + std::to_string(i);
        HKEY k = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
                ERROR_SUCCESS ||
            setText(k, "n", std::to_string(i)) != ERROR_SUCCESS)
          ++failures;
        RegCloseKey(k);
      }
      // Leaves without running destructors or exit handlers, so the parent's test objects are not
      // torn down in the child as well.
      _exit(failures ? 1 : 0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The parent loaded the store before the children wrote, so it must notice that the file has
  // changed.
  EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT), (std::vector<std::string>{"Before", "Proc0", "Proc1"}));
  for (int p = 0; p < 2; ++p) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("Proc" + std::to_string(p)).c_str(), 0, KEY_READ, &k),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys(k).size(), size_t(kWrites));
    for (int i = 0; i < kWrites; ++i) {
      HKEY v = nullptr;
      ASSERT_EQ(RegOpenKeyExA(k, ("key" + std::to_string(i)).c_str(), 0, KEY_READ, &v), ERROR_SUCCESS);
      EXPECT_EQ(query(v, "n"), std::string(std::to_string(i).c_str(), std::to_string(i).size() + 1));
      RegCloseKey(v);
    }
    RegCloseKey(k);
  }
}

// Keys are freed and written recursively: a store file nesting keys tens of
// thousands of levels deep overflowed the stack of every process reading the
// registry. Keys deeper than 512 levels (the Windows limit) are skipped like
// any malformed line, and are never created.
TEST(Registry, KeysDeeperThan512LevelsAreRefused) {
  // Builds a path of that many levels: chain(3) is K\K\K.
  auto chain = [](size_t levels) {
    std::string s = "K";
    for (size_t i = 1; i < levels; ++i) s += "\\K";
    return s;
  };
  TempRegistry reg;
  // The named parent counts as a level: Max with 511 below it makes exactly 512 and is kept, while
  // Deep with 100000 makes 100001 and is skipped.
  reg.write("[HKEY_CLASSES_ROOT\\Deep\\" + chain(100000) + "]\n@=\"lost\"\n[HKEY_CLASSES_ROOT\\Max\\" + chain(511) +
            "]\n@=\"kept\"\n");
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Deep", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("Max\\" + chain(511)).c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  EXPECT_EQ(query(k, ""), std::string("kept", 5));
  HKEY deeper = nullptr;
  // The open key is at level 512, so one more makes 513: the limit counts the full depth, not just
  // the relative path passed.
  EXPECT_EQ(RegCreateKeyExA(k, "One", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr), ERROR_BAD_PATHNAME);
  EXPECT_EQ(deeper, nullptr);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, chain(513).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_BAD_PATHNAME);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, chain(512).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);

  // The rewrite above dropped the skipped line; the 512-level keys survive it.
  forceReload(reg);
  EXPECT_EQ(reg.text().find("\\Deep"), std::string::npos);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("Max\\" + chain(511)).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(query(k, ""), std::string("kept", 5));
  RegCloseKey(k);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, chain(512).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

// A writer killed between writing its temporary file and renaming it leaves
// the file behind; the next writer removes it, under the store's lock. Files
// of live processes, of other stores and of other shapes stay.
TEST(Registry, NextWriterRemovesTemporaryFilesOfDeadWriters) {
  TempRegistry reg;
  RegCloseKey(create(HKEY_CLASSES_ROOT, "Before"));
  const std::string before = reg.text();

  // A child that exits at once and is reaped gives a process id that was real and is now unused.
  // Reaping matters: a zombie would still count as existing.
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);  // reaped: the process no longer exists
  // The live child blocks reading this pipe and ends when the parent closes the write end, so it
  // exists for as long as the test needs.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t live = fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    // The child must give up its own copy of the write end, or its read would never see the end of
    // the pipe.
    close(hold[1]);
    char c;
    // An error, such as an interrupted call, repeats the read; end of file returns 0 and ends the
    // wait.
    while (read(hold[0], &c, 1) < 0) {
    }
    _exit(0);
  }
  close(hold[0]);

  const std::string d = std::to_string(dead), l = std::to_string(live);
  const std::string stale = reg.path() + ".tmp." + d + ".0";
  // Each name misses a condition for removal: the process is alive, the store is another one, the
  // last number is absent or not a number, or there is no process id.
  const std::vector<std::string> kept = {reg.path() + ".tmp." + l + ".3", reg.dir() + "/other.reg.tmp." + d + ".0",
                                         reg.path() + ".tmp." + d, reg.path() + ".tmp." + d + ".x",
                                         reg.path() + ".tmp.notes"};
  auto exists = [](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
  for (const std::string& p : kept) std::ofstream(p) << "[HKEY_CLASSES_ROOT\\Half";
  std::ofstream(stale) << "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\Half";

  // Reading leaves every file as it is.
  forceReload(reg);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Before", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_TRUE(exists(stale));
  EXPECT_EQ(reg.text(), before);

  // The next write removes the dead writer's file and nothing else.
  k = create(HKEY_CLASSES_ROOT, "After");
  EXPECT_EQ(setText(k, "v", "1"), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_FALSE(exists(stale));
  for (const std::string& p : kept) EXPECT_TRUE(exists(p)) << p;
  EXPECT_EQ(subkeys(HKEY_CLASSES_ROOT), (std::vector<std::string>{"After", "Before"}));
  EXPECT_EQ(reg.text().find("Half"), std::string::npos);

  close(hold[1]);  // the live process ends
  ASSERT_EQ(waitpid(live, nullptr, 0), live);
}
