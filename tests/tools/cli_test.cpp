// The command framework and the program's exit codes.
// The tool's tests exist only in builds that make the ovx4 program.
#if defined(OVX4_TOOL_PATH)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovx4/cli.h"
#include "tools/tool_runner.h"

namespace ovx4tool {
namespace {

// Two levels are tested. The ParseArgs tests call the parser directly with this small table, which
// has two options that take a value and one flag, while the last test runs the whole program
// through RunTool and compares its exit code and a piece of its output. No state passes from one
// test to another.
const std::vector<OptionSpec> kSpecs = {
    {"range", 0, true, "M", "range"},
    {"output", 'o', true, "OUT", "output"},
    {"loop", 0, false, "", "loop"},
};

// One command line mixes the long and short forms, a flag and the "--" separator. After "--" the
// word "--x" counts as a positional argument, although as an option it would be unknown.
TEST(ParseArgs, AcceptsTheUsualForms) {
    const ParsedArgs a =
        ParseArgs(kSpecs, {"in.duz", "--range", "30", "-o", "out.duz", "--loop", "--", "--x"});
    EXPECT_EQ(a.Positional(), (std::vector<std::string>{"in.duz", "--x"}));
    EXPECT_DOUBLE_EQ(a.GetDouble("range", 0, 1, 150), 30.0);
    EXPECT_EQ(a.Get("output", ""), "out.duz");
    EXPECT_TRUE(a.Has("loop"));
    EXPECT_FALSE(a.Has("help"));
    EXPECT_DOUBLE_EQ(ParseArgs(kSpecs, {"--range=2.5"}).GetDouble("range", 0, 1, 150), 2.5);
    // The table has no help entry, so -h must be known to the parser itself.
    EXPECT_TRUE(ParseArgs(kSpecs, {"-h"}).Has("help"));
}

// Errors come at two stages: ParseArgs refuses a malformed command line, while the text of a value
// is judged only when a typed getter reads it.
TEST(ParseArgs, RejectsBadCommandLines) {
    // The first two options are not in the table, --range and -o lack their value, and --loop is a
    // flag that is given one.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"-x"}, {"--range"}, {"--loop=1"}, {"-o"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(ParseArgs(kSpecs, args), UsageError) << args[0];
    }
    // These are text that is no number, a number above the limit of 150, one too large for a
    // double, and an empty value.
    const std::vector<std::string> badValues[] = {
        {"--range", "abc"}, {"--range", "200"}, {"--range", "1e999"}, {"--range", ""}};
    for (const auto& args : badValues) {
        // Parsing stands outside the expected throw, so an exception here fails the test: a bad
        // value must get through this stage.
        const ParsedArgs a = ParseArgs(kSpecs, args);
        EXPECT_THROW(a.GetDouble("range", 0, 1, 150), UsageError) << args[1];
        EXPECT_THROW(a.GetInt("range", 0, 1, 150), UsageError) << args[1];
    }
}

// Code 2 goes with a wrong command line, 0 with help and version requests, and 1 with a
// well-formed command whose file cannot be opened or played.
TEST(Ovx4Program, ExitCodesOfTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // in the output
    };
    // A row checks one piece of text, so a command with two texts to check, such as info --help,
    // has two rows. The rows with --version also show that it is answered before required
    // arguments are checked.
    const Case cases[] = {
        {{}, 2, "usage: ovx4"},
        {{"--help"}, 0, "verbs:"},
        {{"bogus"}, 2, "unknown verb"},
        {{"--version"}, 0, "Ovx4 library v"},
        {{"live", "--version"}, 0, "comms library: "},
        {{"play", "--version"}, 0, "comms library: "},
        {{"info", "--version"}, 0, "Ovx4 library v"},
        {{"export", "a.duz", "--version"}, 0, "Ovx4 library v"},
        {{"recover", "--version"}, 0, "comms library: "},
        {{"info", "--help"}, 0, "--version"},
        {{"live", "--help"}, 0, "usage: ovx4 live"},
        {{"play", "--help"}, 0, "usage: ovx4 play"},
        {{"info", "--help"}, 0, "usage: ovx4 info"},
        {{"export", "--help"}, 0, "usage: ovx4 export"},
        {{"recover", "--help"}, 0, "usage: ovx4 recover"},
        {{"info"}, 2, "no file given"},
        {{"info", "--bogus", "a.duz"}, 2, "unknown option --bogus"},
        {{"recover", "a.duz"}, 2, "-o OUT"},
        {{"export"}, 2, "no file given"},
        {{"export", "a.duz", "--every", "0"}, 2, "--every"},
        {{"live", "--range", "200"}, 2, "--range"},
        {{"live", "--heads", "two"}, 2, "--heads"},
        {{"live", "extra"}, 2, "unexpected argument"},
        {{"live", "--silence", "2:1"}, 2, "--silence"},
        {{"play"}, 2, "no file given"},
        {{"info", "/nonexistent/a.duz"}, 1, "cannot open"},
        {{"export", "/nonexistent/a.duz"}, 1, "cannot open /nonexistent/a.duz: No such file"},
        {{"recover", "/nonexistent/a.duz", "-o", "/nonexistent/b.duz"}, 1, "cannot open"},
        {{"play", "/nonexistent/a.duz", "--log", "/dev/null"}, 1, "cannot play"},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunTool(c.args);
        // An empty argument list has no first element, so it needs a label of its own.
        const std::string shown = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << shown << "\n" << r.output;
    }
}

}  // namespace
}  // namespace ovx4tool

#endif  // defined(OVX4_TOOL_PATH)
