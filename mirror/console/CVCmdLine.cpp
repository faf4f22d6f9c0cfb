/*
 * Parses a program's command line against a list of options that the program registers beforehand.
 * Options are added first, then setExtra() may name one of them for loose arguments, and
 * setVersion() and setCredits() fill the texts that parse() may print; the getters make sense only
 * after parse(). Each option consumes its own arguments and tells parse() where to go on. Mistakes
 * of the program and mistakes of the user are both printed to stderr and end the process with code
 * 1 through finish(), so callers don't check for errors.
 */
#include "mirror/console/CVCmdLine.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifndef CV_BUILD_BRANCH
// Used when the build doesn't supply a branch name; it becomes the last part of the version number
// text.
#define CV_BUILD_BRANCH "local"
#endif

namespace Corvane {

namespace {

// Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
// gcc.
const char* compilerTag() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown compiler";
#endif
}

const char* configurationText() {
#ifdef NDEBUG
  return "release";
#else
  return "debug";
#endif
}

// Formats twice: the first pass only measures, the second writes. The measuring pass uses a copy
// because a va_list can't be read again after use. For a 2-character result the buffer gets 3
// bytes for the closing zero, which the final resize drops. If measuring fails, the raw format
// text is returned.
std::string formatted(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return std::string(format);
  std::string out((size_t)n + 1, '\0');
  std::vsnprintf(&out[0], out.size(), format, args);
  out.resize((size_t)n);
  return out;
}

void defaultExit(int code) { std::exit(code); }

}  // namespace

// ------------------------------------------------------------------ options

CVCmdLine::Option::Option(CVCmdLine& owner, const char* name, const char* alias, const char* description,
                          bool required, Kind kind)
    : m_owner(owner), m_name(name), m_alias(alias), m_description(description), m_required(required), m_kind(kind) {
  // addFlag() and addString() make the same checks before they build an option, so these catch
  // options constructed in another way.
  if (m_name == nullptr) owner.configurationError("no option name set (Option ctor)");
  if (m_description == nullptr) owner.configurationError("no description set (Option ctor)");
}

// An exact, case-sensitive match against the name or the alias, both stored without the leading
// dash. text must not be null.
bool CVCmdLine::Option::answersTo(const char* text) const {
  return (m_name != nullptr && std::strcmp(m_name, text) == 0) || (m_alias != nullptr && std::strcmp(m_alias, text) == 0);
}

CVCmdLine::OptionFlag::OptionFlag(CVCmdLine& owner, const char* name, const char* alias, const char* description)
    : Option(owner, name, alias, description, false, KIND_FLAG) {}

// A flag takes no arguments, so the index comes back unchanged. That is also why setExtra()
// refuses flags: the loop in parse() would never move on.
int32_t CVCmdLine::OptionFlag::parse(int32_t next, int32_t, char**) {
  m_value = true;
  m_given = true;
  return next;
}

void CVCmdLine::OptionFlag::printValue(FILE* out) const {
  std::fprintf(out, "value (flag): %s\n", m_value ? "true" : "false");
}

// A negative count is treated as one argument; 0 is kept and means all the remaining ones.
CVCmdLine::OptionString::OptionString(CVCmdLine& owner, const char* name, const char* alias,
                                      const char* description, bool required, int32_t expected)
    : Option(owner, name, alias, description, required, KIND_STRING), m_expected(expected < 0 ? 1 : expected) {}

// Returns the index of the first argument not consumed: with next 2 and one expected value the
// answer is 3. A count of 0 takes everything up to argc, switches included. The taken arguments
// aren't tested for a dash, so a value may start with one.
int32_t CVCmdLine::OptionString::parse(int32_t next, int32_t argc, char** argv) {
  int32_t end = m_expected == 0 ? argc : next + m_expected;
  if (end > argc) {
    m_owner.usageError("not enough arguments for option -%s", shownName());
    return argc;
  }
  // Replaces earlier values, so a repeated switch keeps its last use. Only the pointers are
  // stored, so argv must stay valid as long as the values are read.
  m_values.assign(argv + next, argv + end);
  m_given = true;
  return end;
}

void CVCmdLine::OptionString::printValue(FILE* out) const {
  std::fprintf(out, "value (%d strings): \n", (int)m_values.size());
  for (size_t i = 0; i < m_values.size(); ++i) std::fprintf(out, "  [%d] %s\n", (int)i, m_values[i]);
}

// The text begins with a space because it is appended straight to the switch name. Two expected
// values give " STRING0 STRING1".
std::string CVCmdLine::OptionString::argumentSyntax() const {
  if (m_expected == 1) return " STRING";
  if (m_expected == 0) return " STRINGs...";
  std::string out;
  for (int32_t i = 0; i < m_expected; ++i) out += " STRING" + std::to_string(i);
  return out;
}

// ------------------------------------------------------------------ parser

CVCmdLine::CVCmdLine(const char* appName, const char* shortDescription, const char* longDescription,
                     bool withBuiltIns, ExitFunction exitFunction)
    : m_appName(appName != nullptr ? appName : ""),
      m_shortDescription(shortDescription != nullptr ? shortDescription : ""),
      m_longDescription(longDescription != nullptr ? longDescription : ""),
      m_builtIns(withBuiltIns),
      m_exit(exitFunction != nullptr ? exitFunction : defaultExit) {
  // The members already hold empty texts in place of null, so the error message can be printed
  // even when the application name is the missing part.
  if (appName == nullptr) configurationError("no application name set");
  if (shortDescription == nullptr) configurationError("no short description set");
  if (longDescription == nullptr) configurationError("no long description set");
  // parse() looks these four up by name and uses the result without a null check, so the names
  // here and there must be changed together. Since they come first, a program that reuses one of
  // them gets a uniqueness error.
  if (withBuiltIns) {
    addFlag("h", "?", "show short usage message");
    addFlag("help", nullptr, "show detailed usage message");
    addFlag("v", "version", "show version information");
    addFlag("credits", nullptr, "show credits and copyrights");
  }
}

// The list owns its options from the moment add() accepts them.
CVCmdLine::~CVCmdLine() {
  for (Option* o : m_options) delete o;
}

// Stdout is flushed first so that usage or version text isn't lost if the supplied exit function
// ends the process without doing so.
void CVCmdLine::finish(int code) {
  std::fflush(stdout);
  m_exit(code);
  // An exit function that returns must not let a broken parse go on.
  std::exit(code);
}

// For mistakes in the program's own setup, such as a duplicate name, as opposed to what the user
// typed.
void CVCmdLine::configurationError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = formatted(format, args);
  va_end(args);
  std::fprintf(stderr, "%s %s: %s\n", m_appName, "CVCmdLine configuration error", message.c_str());
  finish(1);
}

void CVCmdLine::usageError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = formatted(format, args);
  va_end(args);
  std::fprintf(stderr, "%s %s: %s\n", m_appName, "usage error", message.c_str());
  std::fprintf(stderr, "Use -h or -help for list of options.\n\n");
  finish(1);
}

// Callers test for null before they ask, because the text goes straight to strcmp.
CVCmdLine::Option* CVCmdLine::find(const char* text) const {
  for (Option* o : m_options)
    if (o->answersTo(text)) return o;
  return nullptr;
}

void CVCmdLine::add(Option* option) {
  std::unique_ptr<Option> owned(option);  // freed when a check ends the parse
  // An option without an alias has its name checked twice, which keeps the loop simple. Names and
  // aliases share one space: an alias may not equal another option's name.
  for (const char* n : {option->name(), option->alias() != nullptr ? option->alias() : option->name()})
    if (find(n) != nullptr) return configurationError("switch name -%s is not unique", n);
  // The built-in switches count towards the limit too.
  if ((int32_t)m_options.size() >= MAX_OPTIONS) return configurationError("too many options");
  m_options.push_back(owned.release());
}

void CVCmdLine::addFlag(const char* name, const char* alias, const char* description) {
  if (name == nullptr) return configurationError("no option name set (Option ctor)");
  if (description == nullptr) return configurationError("no description set (Option ctor)");
  add(new OptionFlag(*this, name, alias, description));
}

void CVCmdLine::addString(const char* name, const char* alias, const char* description, bool required) {
  if (name == nullptr) return configurationError("no option name set (Option ctor)");
  if (description == nullptr) return configurationError("no description set (Option ctor)");
  add(new OptionString(*this, name, alias, description, required));
}

void CVCmdLine::setExtra(const char* name) {
  // Only one option can receive the loose arguments, and it must have been added before this call,
  // since it is looked up by name.
  if (m_extra != nullptr) return configurationError("setExtra already declared for option %s", m_extra->shownName());
  Option* o = name != nullptr ? find(name) : nullptr;
  if (o == nullptr) return configurationError("option %s invalid", name ? name : "(null)");
  if (o->kind() == KIND_FLAG) return configurationError("option %s is of type Flag, can't be declared Extra", name);
  o->m_extra = true;
  m_extra = o;
}

// The short form is one line such as "6.1.2.", then the build number and the branch. The long form
// adds when this source was compiled, the compiler and the configuration. Text beyond the buffer
// is cut off.
void CVCmdLine::setVersion(int32_t major, int32_t minor, int32_t micro, bool longForm) {
  char text[1024];
  if (longForm)
    std::snprintf(text, sizeof text, "Version %d.%d.%d.%d.%s\nBuilt %s %s (%s, %s, %s)", (int)major, (int)minor,
                  (int)micro, (int)BUILD_NUMBER, CV_BUILD_BRANCH, __DATE__, __TIME__, "linux", compilerTag(),
                  configurationText());
  else
    std::snprintf(text, sizeof text, "%d.%d.%d.%d.%s", (int)major, (int)minor, (int)micro, (int)BUILD_NUMBER,
                  CV_BUILD_BRANCH);
  m_version = text;
}

void CVCmdLine::setCredits(const char* text) {
  // Null leaves the earlier text in place.
  if (text != nullptr) m_credits = text;
}

void CVCmdLine::parse(int32_t argc, char** argv) {
  m_argc = argc;
  m_argv = argv;
  // Only remembered during the loop and reported after the built-in switches, so "-foo -h" still
  // prints the usage text.
  const char* unknown = nullptr;
  for (int32_t i = 1; i < argc;) {
    const char* arg = argv[i];
    if (arg[0] == '-') {
      Option* o = find(arg + 1);
      if (o != nullptr) {
        // The option starts reading after its own switch, at i + 1.
        i = o->parse(i + 1, argc, argv);
      } else {
        if (unknown == nullptr) unknown = arg + 1;
        ++i;
      }
    } else if (m_extra == nullptr) {
      usageError("extra arguments found (%s ...)", arg);
      return;
    } else {
      // Here the index is i and not i + 1, because the loose argument is itself the first value.
      i = m_extra->parse(i, argc, argv);
    }
  }
  // Answered before the checks for unknown and missing switches, so help works on an otherwise
  // incomplete command line. If several are given, the order here decides and not the order typed.
  if (m_builtIns) {
    if (find("h")->given()) {
      printShortUsage(stdout);
      return finish(0);
    }
    if (find("help")->given()) {
      printDetailedUsage(stdout);
      return finish(0);
    }
    if (find("v")->given()) {
      std::fprintf(stdout, "%s\n", m_version.c_str());
      return finish(0);
    }
    if (find("credits")->given()) {
      std::fprintf(stdout, "%s\n", m_credits.c_str());
      return finish(0);
    }
  }
  if (unknown != nullptr) return usageError("unrecognized switch -%s", unknown);
  // Stops at the first missing option in the order of registration.
  for (Option* o : m_options) {
    if (!o->required() || o->given()) continue;
    if (o->extra()) return usageError("required %s argument(s) not present", o->shownName());
    return usageError("required switch -%s not present", o->shownName());
  }
}

// Answers whether the switch was given, for an option of either kind. An unregistered name is a
// mistake in the program, not a false.
bool CVCmdLine::getFlag(const char* name) {
  Option* o = name != nullptr ? find(name) : nullptr;
  if (o == nullptr) {
    configurationError("switch name -%s invalid", name ? name : "(null)");
    return false;
  }
  return o->given();
}

// Null means the option wasn't given. The text belongs to argv, so the caller must not free it.
const char* CVCmdLine::getString(const char* name) {
  Option* o = name != nullptr ? find(name) : nullptr;
  if (o == nullptr) {
    configurationError("switch name -%s invalid", name ? name : "(null)");
    return nullptr;
  }
  if (o->kind() != KIND_STRING) {
    configurationError("wrong type used for getting value of option %s", o->shownName());
    return nullptr;
  }
  if (!o->given()) return nullptr;
  // An option that collected several values, or none, has no single answer and is reported as a
  // configuration error.
  if (o->valueCount() != 1) {
    configurationError("got more than one arg from STRING option %s", o->shownName());
    return nullptr;
  }
  // The cast relies on the kind check above.
  return static_cast<OptionString*>(o)->values()[0];
}

void CVCmdLine::printShortUsage(FILE* out) const {
  std::string line = std::string("Usage: ") + m_appName + " ";
  // Square brackets mark what may be left out: an optional string option "in" with one value shows
  // as "[-in STRING]". The extra option appears without dash and name, since the user types just
  // its values.
  for (const Option* o : m_options) {
    if (!o->required()) line += "[";
    if (!o->extra()) line += std::string("-") + o->name();
    line += o->argumentSyntax();
    if (!o->required()) line += "]";
    line += " ";
  }
  std::fprintf(out, "%s\n%s\n", line.c_str(), m_shortDescription);
}

// Shows the version text as it stands, so setVersion() has to run before parse(). Unlike the short
// form, the extra option keeps its name here, only without the dash.
void CVCmdLine::printDetailedUsage(FILE* out) const {
  std::fprintf(out, "%s: %s\n%s\n", m_appName, m_version.c_str(), m_longDescription);
  for (const Option* o : m_options) {
    const char* dash = o->extra() ? "" : "-";
    std::fprintf(out, "\n  %s%s", dash, o->name());
    if (o->alias() != nullptr) std::fprintf(out, " or %s%s", dash, o->alias());
    std::fprintf(out, "%s\n", o->argumentSyntax().c_str());
    if (o->required()) std::fprintf(out, "  [required]\n");
    std::fprintf(out, "  %s\n", o->description());
  }
  std::fprintf(out, "\n");
}

}  // namespace Corvane
