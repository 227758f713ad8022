// The verbs of the ovx4 program. Each takes the arguments after its name and returns an exit
// code (ovx4/cli.h); a bad command line is reported by throwing UsageError.
#pragma once

#include <string>
#include <vector>

namespace ovx4tool {

using Arguments = std::vector<std::string>;

struct Verb {
    const char* name;
    const char* summary;  // one line for the program's overview
    int (*run)(const Arguments& args);
};

// Every verb the program offers, in the order the overview lists them.
const std::vector<Verb>& Verbs();

}  // namespace ovx4tool
