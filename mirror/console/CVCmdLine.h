// A small command-line parser: options named "-name" (or "-alias"), flags and
// string options, one option that takes the bare arguments, and the built-in
// options -h/-?, -help, -v/-version and -credits that print the usage,
// version and credits texts.
//
// The parser ends the process itself: a built-in option exits with 0 after
// its text (on standard output); a usage error (unknown switch, missing
// required option, missing value) and a configuration error (a program bug
// in registering options) exit with 1 after their message on standard
// error. The exit function is a member, so tests replace it with one that
// throws.
//
// Texts handed in (names, descriptions, the argument vector) must outlive
// the parser; it keeps pointers to them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mirror/common/CVCSVersion.h"

namespace Corvane {

class CVCmdLine {
 public:
  enum Kind : int32_t { KIND_FLAG = 1, KIND_STRING = 5 };
  static constexpr int32_t MAX_OPTIONS = 200;
  static constexpr int32_t BUILD_NUMBER = CVCS_BUILD_NUMBER;
  typedef void (*ExitFunction)(int code);

  class Option {
   public:
    Option(CVCmdLine& owner, const char* name, const char* alias, const char* description, bool required,
           Kind kind);
    virtual ~Option() {}
    Option(const Option&) = delete;
    Option& operator=(const Option&) = delete;

    virtual int32_t valueCount() const { return 0; }
    // Takes what it needs from argv starting at next; answers the index of
    // the next argument to look at.
    virtual int32_t parse(int32_t next, int32_t argc, char** argv) = 0;
    virtual void printValue(FILE* out) const = 0;
    virtual std::string argumentSyntax() const = 0;

    const char* name() const { return m_name; }
    const char* alias() const { return m_alias; }
    // The alias when there is one, else the name (how messages call it).
    const char* shownName() const { return m_alias != nullptr ? m_alias : m_name; }
    const char* description() const { return m_description; }
    bool required() const { return m_required; }
    bool extra() const { return m_extra; }
    bool given() const { return m_given; }
    Kind kind() const { return m_kind; }
    bool answersTo(const char* text) const;

   protected:
    friend class CVCmdLine;
    CVCmdLine& m_owner;
    const char* m_name;
    const char* m_alias;
    const char* m_description;
    bool m_required;
    bool m_extra = false;
    bool m_given = false;
    Kind m_kind;
  };

  class OptionFlag : public Option {
   public:
    OptionFlag(CVCmdLine& owner, const char* name, const char* alias, const char* description);
    int32_t parse(int32_t next, int32_t argc, char** argv) override;
    void printValue(FILE* out) const override;
    std::string argumentSyntax() const override { return std::string(); }
    bool value() const { return m_value; }

   private:
    bool m_value = false;
  };

  class OptionString : public Option {
   public:
    // expected 0: all remaining arguments.
    OptionString(CVCmdLine& owner, const char* name, const char* alias, const char* description, bool required,
                 int32_t expected = 1);
    int32_t valueCount() const override { return (int32_t)m_values.size(); }
    int32_t parse(int32_t next, int32_t argc, char** argv) override;
    void printValue(FILE* out) const override;
    std::string argumentSyntax() const override;
    const std::vector<const char*>& values() const { return m_values; }

   private:
    int32_t m_expected;
    std::vector<const char*> m_values;
  };

  CVCmdLine(const char* appName, const char* shortDescription, const char* longDescription, bool withBuiltIns,
            ExitFunction exitFunction = nullptr);
  ~CVCmdLine();
  CVCmdLine(const CVCmdLine&) = delete;
  CVCmdLine& operator=(const CVCmdLine&) = delete;

  void addFlag(const char* name, const char* alias, const char* description);
  void addString(const char* name, const char* alias, const char* description, bool required);
  void setExtra(const char* name);
  // "Version major.minor.micro.build.branch" and, in the long form, the
  // build's date, time, platform, compiler and configuration.
  void setVersion(int32_t major, int32_t minor, int32_t micro, bool longForm);
  void setCredits(const char* text);
  void parse(int32_t argc, char** argv);

  bool getFlag(const char* name);
  // Null when the option was not given.
  const char* getString(const char* name);

  const std::string& getVersion() const { return m_version; }
  const std::string& getCredits() const { return m_credits; }
  const std::vector<Option*>& options() const { return m_options; }
  void printShortUsage(FILE* out) const;
  void printDetailedUsage(FILE* out) const;

  // Message on standard error, then the exit function with 1.
  void configurationError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void usageError(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  Option* find(const char* text) const;
  void add(Option* option);
  void finish(int code);

  const char* m_appName;
  const char* m_shortDescription;
  const char* m_longDescription;
  std::vector<Option*> m_options;
  std::string m_version = "(no version info)";
  std::string m_credits = "(no credits info)";
  char** m_argv = nullptr;
  int32_t m_argc = -1;
  bool m_builtIns;
  Option* m_extra = nullptr;
  ExitFunction m_exit;
};

}  // namespace Corvane
