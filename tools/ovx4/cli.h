// Command-line framework of the ovx4 host: verbs, options, exit codes.
//
// Every verb is a function taking its own arguments (after the verb name) and returning one of
// the exit codes below. Option parsing is deliberately small: long options with a value
// ("--range 30" or "--range=30"), flags, a few short aliases, and positional arguments.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ovx4tool {

// Process exit codes shared by every verb.
enum ExitCode : int {
    kExitOk = 0,       // the verb did what was asked
    kExitFailure = 1,  // it could not (bad file, library error, ...)
    kExitUsage = 2,    // the command line was wrong
    kExitDataLost = 3  // done, but the input was damaged or cut off and data was dropped
};

// Thrown by the parser and by verbs for a bad command line; main turns it into exit code 2.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& what) : std::runtime_error(what) {}
};

// Thrown by the parser for "--version"; main answers it with the versions, for every verb.
struct VersionRequest {};

// One option a verb accepts.
struct OptionSpec {
    std::string name;       // long name without dashes, e.g. "range"
    char shortName;         // one-letter alias used as "-o", or 0
    bool takesValue;        // true: needs a value; false: a flag
    std::string valueName;  // shown in help, e.g. "M"
    std::string help;       // one line
};

// The parsed command line of one verb. Values are kept as text; the typed getters convert and
// throw UsageError naming the option when the text is not a valid value.
class ParsedArgs {
  public:
    bool Has(const std::string& name) const;
    std::string Get(const std::string& name, const std::string& fallback) const;
    double GetDouble(const std::string& name, double fallback, double min, double max) const;
    long GetInt(const std::string& name, long fallback, long min, long max) const;
    const std::vector<std::string>& Positional() const { return positional_; }

  private:
    friend ParsedArgs ParseArgs(const std::vector<OptionSpec>&, const std::vector<std::string>&);
    std::vector<std::pair<std::string, std::string>> values_;  // later entries win
    std::vector<std::string> positional_;
};

// Parses args against specs. "--help"/"-h" is always accepted and recorded as the flag "help";
// "--version" throws VersionRequest. "--" ends option parsing. Throws UsageError for an unknown
// option or a missing value.
ParsedArgs ParseArgs(const std::vector<OptionSpec>& specs, const std::vector<std::string>& args);

// The help text of a verb: usage line, description and one line per option (--help and
// --version included).
std::string FormatHelp(const std::string& verb, const std::string& usage,
                       const std::string& description, const std::vector<OptionSpec>& specs);

}  // namespace ovx4tool
