// The command-line parser in process: its configuration errors, how it takes
// values and bare arguments, and the order of its checks. The parser ends
// the process through its exit function, which here throws instead.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "mirror/console/CVCmdLine.h"
#include "mirror/console/CVSTDIOStream.h"
#include "support/io_tempdir.h"

using namespace Corvane;

namespace {

// Thrown in place of ending the process. It is not derived from std::exception, so a handler for
// that type would let it pass on to withParser.
struct Exited {
  int code;
};
void throwingExit(int code) { throw Exited{code}; }

struct Outcome {
  int code = -1;  // -1: the parser did not end the process
  std::string out;
  std::string err;
};

// Runs work on a parser named "app" with the built-ins; the exit code and
// what was printed.
Outcome withParser(const std::function<void(CVCmdLine&)>& work, bool builtIns = true) {
  Outcome o;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  try {
    // The parser lives only inside the try block, so work must read its values itself, and what is
    // printed up to its destruction is captured. A failed EXPECT inside work still fails the test,
    // but its text goes to the captured stdout and ends up in o.out.
    CVCmdLine cmd("app", "short", "long", builtIns, throwingExit);
    work(cmd);
  } catch (const Exited& e) {
    o.code = e.code;
  }
  o.out = ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  return o;
}

// The parser of zelGet's options (without the ones it has no need of here).
void addMirrorOptions(CVCmdLine& cmd) {
  // The order of these calls is the order of the options in the usage texts that BuiltInsComeFirst
  // compares.
  cmd.addString("a", "addr", "address", true);
  cmd.addString("c", "cat", "catalog", false);
  cmd.addFlag("r", "recursive", "recurse");
  cmd.addFlag("vv", "verbose", "verbose");
  // Bare arguments become values of a. The option has to exist by now, because setExtra on an
  // unknown name is a configuration error.
  cmd.setExtra("a");
}

// Parses args (program name first added).
void parse(CVCmdLine& cmd, std::vector<std::string> args) {
  // keep and argv are static so that the pointers handed to the parser stay good after this
  // function returns, when the tests read the values; the next call invalidates them.
  static std::vector<std::string> keep;
  keep = args;
  keep.insert(keep.begin(), "app");
  static std::vector<char*> argv;
  argv.clear();
  // Pointers are taken once keep has its final size, because inserting the program name moves the
  // strings. The closing null is not counted in the argument count, as for main.
  for (std::string& a : keep) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  cmd.parse((int32_t)keep.size(), argv.data());
}

TEST(CommandLine, ConfigurationErrorsTable) {
  struct Case {
    const char* name;
    std::function<void(CVCmdLine&)> work;
    const char* message;
  } cases[] = {
      {"name twice", [](CVCmdLine& c) { c.addFlag("x", nullptr, "d"); c.addFlag("x", nullptr, "d"); },
       "switch name -x is not unique"},
      {"alias twice", [](CVCmdLine& c) { c.addFlag("a", "long", "d"); c.addString("b", "long", "d", false); },
       "switch name -long is not unique"},
      {"a name that is an alias", [](CVCmdLine& c) { c.addFlag("version", nullptr, "d"); },
       "switch name -version is not unique"},
      {"an alias that is a built-in's", [](CVCmdLine& c) { c.addFlag("q", "?", "d"); },
       "switch name -? is not unique"},
      {"option 201",
       [](CVCmdLine& c) {
         // All names are built before the first is registered, since a growing vector would move
         // the strings whose pointers addFlag is given. 197 names and the four built-ins make 201,
         // one over the limit of 200.
         static std::vector<std::string> names;
         names.clear();
         for (int i = 0; i < 197; ++i) names.push_back("o" + std::to_string(i));
         for (const std::string& n : names) c.addFlag(n.c_str(), nullptr, "d");
       },
       "too many options"},
      {"no name", [](CVCmdLine& c) { c.addFlag(nullptr, "x", "d"); }, "no option name set (Option ctor)"},
      {"no description", [](CVCmdLine& c) { c.addString("x", nullptr, nullptr, false); },
       "no description set (Option ctor)"},
      {"second extra", [](CVCmdLine& c) { addMirrorOptions(c); c.setExtra("c"); },
       "setExtra already declared for option addr"},
      {"extra unknown", [](CVCmdLine& c) { c.setExtra("zz"); }, "option zz invalid"},
      {"extra flag", [](CVCmdLine& c) { c.addFlag("g", nullptr, "d"); c.setExtra("g"); },
       "option g is of type Flag, can't be declared Extra"},
      {"flag unknown", [](CVCmdLine& c) { c.getFlag("nosuch"); }, "switch name -nosuch invalid"},
      {"string of a flag", [](CVCmdLine& c) { addMirrorOptions(c); c.getString("vv"); },
       "wrong type used for getting value of option verbose"},
  };
  // Each row gets a parser of its own and must end with code 1, one line on stderr and nothing on
  // stdout.
  for (const Case& c : cases) {
    Outcome o = withParser(c.work);
    EXPECT_EQ(1, o.code) << c.name;
    EXPECT_EQ(std::string("app CVCmdLine configuration error: ") + c.message + "\n", o.err) << c.name;
    EXPECT_EQ("", o.out) << c.name;
  }
  // 196 options of one's own fit beside the four built-ins.
  Outcome fits = withParser([](CVCmdLine& c) {
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 196; ++i) names.push_back("o" + std::to_string(i));
    for (const std::string& n : names) c.addFlag(n.c_str(), nullptr, "d");
    EXPECT_EQ(200u, c.options().size());
  });
  EXPECT_EQ(-1, fits.code) << fits.err;
}

TEST(CommandLine, ValuesFlagsAndBareArguments) {
  Outcome o = withParser([](CVCmdLine& c) {
    addMirrorOptions(c);
    parse(c, {"first", "-c", "A", "-r", "-cat", "B", "second"});
    EXPECT_STREQ("second", c.getString("a"));  // a later bare argument replaces an earlier one
    EXPECT_STREQ("B", c.getString("cat"));      // so does a later switch, by name or alias
    EXPECT_TRUE(c.getFlag("r"));
    EXPECT_TRUE(c.getFlag("recursive"));
    EXPECT_FALSE(c.getFlag("vv"));
  });
  EXPECT_EQ(-1, o.code) << o.err;

  o = withParser([](CVCmdLine& c) {
    addMirrorOptions(c);
    // -c takes the next argument without looking at it, so -r becomes its value and the flag stays
    // unset.
    parse(c, {"-a", "srv", "-c", "-r"});  // a value may begin with '-'
    EXPECT_STREQ("-r", c.getString("c"));
    EXPECT_FALSE(c.getFlag("r"));
  });
  EXPECT_EQ(-1, o.code) << o.err;

  o = withParser([](CVCmdLine& c) {
    addMirrorOptions(c);
    parse(c, {"-addr", "srv"});
    // An option that was not given yields null and not an empty string, so callers must test
    // before using it.
    EXPECT_EQ(nullptr, c.getString("c"));  // not given
  });
  EXPECT_EQ(-1, o.code) << o.err;
}

TEST(CommandLine, UsageErrorsTable) {
  struct Case {
    std::vector<std::string> args;
    bool withExtra;
    const char* message;
  } cases[] = {
      {{}, true, "required addr argument(s) not present"},
      {{"-c", "C"}, true, "required addr argument(s) not present"},
      {{"-q", "-z", "-a", "srv"}, true, "unrecognized switch -q"},  // the first unknown one
      {{"-", "-a", "srv"}, true, "unrecognized switch -"},
      {{"-a"}, true, "not enough arguments for option -addr"},
      {{"-a", "srv", "-cat"}, true, "not enough arguments for option -cat"},
      {{"bare"}, false, "extra arguments found (bare ...)"},
      {{"-c", "C"}, false, "required switch -addr not present"},
  };
  // The errors name the longer alias even when the short name was typed: -a is reported as -addr.
  // With setExtra, a missing required value is worded as a missing argument, without it as a
  // missing switch. In the bare row -addr is missing too, yet the extra argument is what gets
  // reported.
  for (const Case& c : cases) {
    Outcome o = withParser([&](CVCmdLine& cmd) {
      cmd.addString("a", "addr", "address", true);
      cmd.addString("c", "cat", "catalog", false);
      if (c.withExtra) cmd.setExtra("a");
      parse(cmd, c.args);
    });
    EXPECT_EQ(1, o.code) << c.message;
    EXPECT_EQ(std::string("app usage error: ") + c.message + "\nUse -h or -help for list of options.\n\n", o.err);
  }
}

TEST(CommandLine, BuiltInsComeFirst) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"-h", "-q"}, "Usage: app [-h] [-help] [-v] [-credits]  STRING [-c STRING] [-r] [-vv] \nshort\n"},
      {{"-?"}, "Usage: app [-h] [-help] [-v] [-credits]  STRING [-c STRING] [-r] [-vv] \nshort\n"},
      {{"-v", "-credits"}, "1.2.3.2248.tag\n"},
      {{"-version"}, "1.2.3.2248.tag\n"},
      {{"-credits", "-nosuch"}, "(c) us\n"},
      {{"-help"},
       "app: 1.2.3.2248.tag\nlong\n\n  -h or -?\n  show short usage message\n\n  -help\n  show detailed usage "
       "message\n\n  -v or -version\n  show version information\n\n  -credits\n  show credits and copyrights\n\n"
       "  a or addr STRING\n  [required]\n  address\n\n  -c or -cat STRING\n  catalog\n\n  -r or -recursive\n"
       "  recurse\n\n  -vv or -verbose\n  verbose\n\n"},
  };
  // Built-ins end with code 0 ahead of the other checks: -h succeeds beside the unknown -q and
  // without the required addr, and -v leaves the -credits after it unanswered. Version and credits
  // have to be set before parse, which prints them and ends.
  for (const Case& c : cases) {
    Outcome o = withParser([&](CVCmdLine& cmd) {
      addMirrorOptions(cmd);
      cmd.setVersion(1, 2, 3, false);
      cmd.setCredits("(c) us");
      parse(cmd, c.args);
    });
    EXPECT_EQ(0, o.code);
    // The test does not fix the part after 2248, so it is replaced up to the end of its line by a
    // constant word.
    std::string out = std::regex_replace(o.out, std::regex("2248\\.[^\\n]*"), "2248.tag");
    EXPECT_EQ(c.out, out) << c.args[0];
    EXPECT_EQ("", o.err);
  }
  // Without built-ins "-h" is an unknown switch.
  Outcome o = withParser([](CVCmdLine& cmd) { parse(cmd, {"-h"}); }, false);
  EXPECT_EQ("app usage error: unrecognized switch -h\nUse -h or -help for list of options.\n\n", o.err);
}

TEST(CommandLine, VersionAndCreditTexts) {
  Outcome o = withParser([](CVCmdLine& c) {
    EXPECT_EQ("(no version info)", c.getVersion());
    EXPECT_EQ("(no credits info)", c.getCredits());
    c.setCredits(nullptr);
    EXPECT_EQ("(no credits info)", c.getCredits());
    c.setVersion(6, 1, 2, true);
    // true asks for the long text with build details, false for the number alone.
    EXPECT_TRUE(std::regex_match(c.getVersion(),
                                 std::regex("Version 6\\.1\\.2\\.2248\\.[0-9a-z]+\nBuilt [A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                                            "\\d\\d:\\d\\d:\\d\\d \\(linux, (gcc|clang) [^,]+, (release|debug)\\)")))
        << c.getVersion();
    c.setVersion(6, 1, 2, false);
    EXPECT_TRUE(std::regex_match(c.getVersion(), std::regex("6\\.1\\.2\\.2248\\.[0-9a-z]+"))) << c.getVersion();
  });
  EXPECT_EQ(-1, o.code);
}

TEST(CommandLine, OptionValueTexts) {
  Outcome o = withParser([](CVCmdLine& c) {
    // The last argument is the number of values: 0 takes as many as follow, 3 lists three in the
    // syntax text.
    CVCmdLine::OptionString all(c, "files", nullptr, "files", false, 0);
    CVCmdLine::OptionString three(c, "xyz", nullptr, "corner", false, 3);
    CVCmdLine::OptionFlag flag(c, "f", nullptr, "flag");
    EXPECT_EQ(" STRINGs...", all.argumentSyntax());
    EXPECT_EQ(" STRING0 STRING1 STRING2", three.argumentSyntax());
    EXPECT_EQ("", flag.argumentSyntax());
    char a0[] = "app", a1[] = "-files", a2[] = "x", a3[] = "y";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    // Parsing starts at index 2, the first value after the switch, with 4 arguments in all. It
    // takes x and y and returns 4, the index of the next unread argument. The flag below takes no
    // value and returns the index it was given.
    EXPECT_EQ(4, all.parse(2, 4, argv));
    EXPECT_EQ(2, all.valueCount());
    EXPECT_EQ(4, flag.parse(4, 4, argv));
    IoTempDir dir;
    FILE* f = std::fopen(dir.file("v").c_str(), "w");
    all.printValue(f);
    flag.printValue(f);
    // Closing flushes the buffered text to the file before dir.read looks at it.
    std::fclose(f);
    EXPECT_EQ("value (2 strings): \n  [0] x\n  [1] y\nvalue (flag): true\n", dir.read("v"));
  });
  EXPECT_EQ(-1, o.code) << o.err;
}

TEST(StdioStream, OverAFileItDoesNotOwn) {
  IoTempDir dir;
  FILE* f = std::fopen(dir.file("s").c_str(), "w+b");
  ASSERT_NE(nullptr, f);
  CVSTDIOStream s;
  EXPECT_FALSE(s.isOpen());
  EXPECT_EQ(1u, s.open());
  EXPECT_EQ(1u, s.initialize(nullptr));
  ASSERT_EQ(0u, s.initialize(f));
  EXPECT_EQ(0u, s.open());
  EXPECT_EQ(5u, s.write(reinterpret_cast<const uint8_t*>("hello"), 5));
  EXPECT_EQ(5, s.tell());
  // C requires a seek, or a flush, between writing to and reading from the same update-mode file.
  EXPECT_EQ(0u, s.seek(1, CVIO_SEEK_SET));
  uint8_t buf[8] = {0};
  // From offset 1 four of the five bytes are left, so a request for 8 returns 4 and reaches the
  // end of the file.
  EXPECT_EQ(4u, s.read(buf, 8));
  EXPECT_EQ("ello", std::string(reinterpret_cast<char*>(buf), 4));
  EXPECT_TRUE(s.isEOF());
  // 5 - 2 = 3, and one step forward gives 4; that position must survive the two refused seeks
  // below.
  EXPECT_EQ(0u, s.seek(-2, CVIO_SEEK_END));
  EXPECT_EQ(3, s.tell());
  EXPECT_EQ(0u, s.seek(1, CVIO_SEEK_CUR));
  EXPECT_EQ(4, s.tell());
  EXPECT_EQ(1u, s.seek(1ll << 32, CVIO_SEEK_SET));  // beyond 32 bits
  EXPECT_EQ(1u, s.seek(0, (CVIOSeekDir)0));         // the C library's own numbering is not ours
  EXPECT_EQ(4, s.tell());
  EXPECT_STREQ("cv_stdiostream:", s.getID());
  CVIOStreamInf* copy = s.duplicate();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(4, copy->tell());  // the same file
  delete copy;
  // Neither this nor deleting the copy closes the FILE: the seek still works and moves to the end,
  // where '!' is added after hello. The test closes f itself.
  EXPECT_EQ(0u, s.close());
  EXPECT_EQ(0u, s.seek(0, CVIO_SEEK_END));
  EXPECT_EQ('!', std::fputc('!', f));  // still open
  std::fclose(f);
  EXPECT_EQ("hello!", dir.read("s"));
}

}  // namespace
