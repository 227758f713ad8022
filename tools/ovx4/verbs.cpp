/*
 * Holds the table that ties each verb's name and help text to the function that runs it.
 */
#include "ovx4/commands.h"

namespace ovx4tool {

int RunLiveVerb(const Arguments& args);
int RunPlayVerb(const Arguments& args);
int RunInfoVerb(const Arguments& args);
int RunExportVerb(const Arguments& args);
int RunRecoverVerb(const Arguments& args);

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference; a new verb needs a declaration above and a row here.
const std::vector<Verb>& Verbs() {
    static const std::vector<Verb> verbs = {
        {"live", "live imaging with status lines, pictures and recording", RunLiveVerb},
        {"play", "play DUZ recordings through the library at the recorded pace", RunPlayVerb},
        {"info", "what DUZ files hold and whether they end cleanly", RunInfoVerb},
        {"export", "fan pictures (PNG) of the images of a DUZ file", RunExportVerb},
        {"recover", "copy the complete images of a damaged DUZ file into a new file",
         RunRecoverVerb},
    };
    return verbs;
}

}  // namespace ovx4tool
