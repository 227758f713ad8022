// ovx4: the command-line host of the Ovx4 sonar library.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>

#include "Ovx4Sequencer/Ovx4SequencerApi.h"
#include "ovx4/cli.h"
#include "ovx4/commands.h"
#include "ovx4/sim_control.h"

namespace {

void PrintOverview(FILE* out) {
    std::fprintf(out,
                 "usage: ovx4 <verb> [arguments]\n\n"
                 "Runs Kavrel multibeam imaging sonar heads through the Ovx4 library and works "
                 "with its DUZ recordings.\n\nverbs:\n");
    for (const ovx4tool::Verb& v : ovx4tool::Verbs()) {
        std::fprintf(out, "  %-10s%s\n", v.name, v.summary);
    }
    std::fprintf(out,
                 "\n'ovx4 <verb> --help' describes one verb; 'ovx4 --version' shows the "
                 "versions.\n");
}

// The library's version text and the comms library's.
int PrintVersions() {
    std::printf("ovx4, Ovx4 library %s\n%s\n", SequencerApi::GetLibraryVersionInfo(),
                ovx4tool::DescribeCommsLibrary().c_str());
    return ovx4tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed output shows as a failed write (the verbs then stop writing to it) instead of
    // ending the process halfway through a file; so does a file-size limit, which the library
    // then reports like any other failed write.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        PrintOverview(stderr);
        return ovx4tool::kExitUsage;
    }
    const std::string verb = argv[1];
    if (verb == "--help" || verb == "-h" || verb == "help") {
        PrintOverview(stdout);
        return ovx4tool::kExitOk;
    }
    if (verb == "--version") {
        return PrintVersions();
    }
    ovx4tool::Arguments args(argv + 2, argv + argc);
    for (const ovx4tool::Verb& v : ovx4tool::Verbs()) {
        if (verb != v.name) {
            continue;
        }
        try {
            return v.run(args);
        } catch (const ovx4tool::VersionRequest&) {
            return PrintVersions();
        } catch (const ovx4tool::UsageError& e) {
            std::fprintf(stderr, "ovx4 %s: %s\n(see 'ovx4 %s --help')\n", v.name, e.what(), v.name);
            return ovx4tool::kExitUsage;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ovx4 %s: %s\n", v.name, e.what());
            return ovx4tool::kExitFailure;
        }
    }
    std::fprintf(stderr, "ovx4: unknown verb '%s'\n\n", verb.c_str());
    PrintOverview(stderr);
    return ovx4tool::kExitUsage;
}
