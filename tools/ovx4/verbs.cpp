#include "ovx4/commands.h"

namespace ovx4tool {

const std::vector<Verb>& Verbs() {
    static const std::vector<Verb> verbs = {};
    return verbs;
}

}  // namespace ovx4tool
