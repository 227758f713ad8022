/*
 * Turns a verb's arguments into name and value pairs plus positional arguments, and converts the
 * values on request. ParseArgs checks only the form of the command line against the verb's option
 * table and stores each value as text. Whether a value is a number in range comes out later, when
 * the verb calls a typed getter, so a verb should read its options before it starts work. Repeated
 * options are all stored in order, and the last one decides. Bad input leaves as a UsageError
 * whose text names the option.
 */
#include "ovx4/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ovx4tool {

namespace {

// The name must match in full; abbreviations are not accepted. The pointer leads into specs and is
// valid only as long as that vector is.
const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& s : specs) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char c) {
    for (const OptionSpec& s : specs) {
        // A shortName of 0 means the option has no alias, so it must never match.
        if (s.shortName != 0 && s.shortName == c) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace

bool ParsedArgs::Has(const std::string& name) const {
    for (const auto& kv : values_) {
        if (kv.first == name) {
            return true;
        }
    }
    return false;
}

std::string ParsedArgs::Get(const std::string& name, const std::string& fallback) const {
    std::string result = fallback;
    for (const auto& kv : values_) {
        if (kv.first == name) {
            result = kv.second;
        }
    }
    return result;
}

double ParsedArgs::GetDouble(const std::string& name, double fallback, double min,
                             double max) const {
    // The fallback is returned without a range check, so a caller may pass a value outside min to
    // max to mean "not given".
    if (!Has(name)) {
        return fallback;
    }
    const std::string text = Get(name, "");
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so an old error would otherwise be taken
    // for this one.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // Text left over, as in "30m", is refused. The isfinite test is needed because strtod accepts
    // "inf" and "nan", and a nan would pass both range comparisons below.
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v)) {
        throw UsageError("--" + name + ": '" + text + "' is not a number");
    }
    if (v < min || v > max) {
        std::ostringstream os;
        os << "--" << name << ": " << text << " is outside " << min << " to " << max;
        throw UsageError(os.str());
    }
    return v;
}

long ParsedArgs::GetInt(const std::string& name, long fallback, long min, long max) const {
    if (!Has(name)) {
        return fallback;
    }
    const std::string text = Get(name, "");
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" is 10, while "0x10" and "12.5" stop early and are refused.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0' || errno != 0) {
        throw UsageError("--" + name + ": '" + text + "' is not a whole number");
    }
    if (v < min || v > max) {
        std::ostringstream os;
        os << "--" << name << ": " << text << " is outside " << min << " to " << max;
        throw UsageError(os.str());
    }
    return v;
}

ParsedArgs ParseArgs(const std::vector<OptionSpec>& specs, const std::vector<std::string>& args) {
    ParsedArgs out;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument count as positional.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.positional_.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            // Parsing goes on after --help, so a later unknown option still throws.
            out.values_.emplace_back("help", "");
            continue;
        }
        if (a == "--version") {
            throw VersionRequest();
        }
        const OptionSpec* spec = nullptr;
        std::string inlineValue;
        bool hasInline = false;
        // Error messages show the option without its value: "--foo=bar" is reported as "--foo".
        std::string shown = a;
        if (a[1] == '-') {
            std::string name = a.substr(2);
            // Splits at the first '=', so a value may contain more of them. hasInline tells
            // "--name=" with an empty value from "--name" with none.
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                hasInline = true;
                name = name.substr(0, eq);
                shown = "--" + name;
            }
            spec = FindLong(specs, name);
        } else if (a.size() == 2) {
            spec = FindShort(specs, a[1]);
        }
        if (spec == nullptr) {
            throw UsageError("unknown option " + shown);
        }
        if (!spec->takesValue) {
            if (hasInline) {
                throw UsageError("option --" + spec->name + " takes no value");
            }
            out.values_.emplace_back(spec->name, "");
            continue;
        }
        if (hasInline) {
            out.values_.emplace_back(spec->name, inlineValue);
            continue;
        }
        if (i + 1 >= args.size()) {
            throw UsageError("option --" + spec->name + " needs a value (" + spec->valueName + ")");
        }
        // The next argument is taken as it stands, even when it starts with a dash, and the
        // increment keeps it from being parsed again.
        out.values_.emplace_back(spec->name, args[++i]);
    }
    return out;
}

std::string FormatHelp(const std::string& verb, const std::string& usage,
                       const std::string& description, const std::vector<OptionSpec>& specs) {
    std::ostringstream os;
    os << "usage: ovx4 " << verb << " " << usage << "\n\n" << description << "\n";
    if (!specs.empty()) {
        os << "\noptions:\n";
    }
    for (const OptionSpec& s : specs) {
        std::string left = "  ";
        if (s.shortName != 0) {
            left += std::string("-") + s.shortName + ", ";
        }
        left += "--" + s.name;
        if (s.takesValue) {
            left += " " + s.valueName;
        }
        // Help texts start at column 24; a longer left part gets two spaces instead. The fixed
        // lines for --help and --version below are padded by hand to the same column.
        if (left.size() < 24) {
            left.resize(24, ' ');
        } else {
            left += "  ";
        }
        os << left << s.help << "\n";
    }
    os << "  -h, --help            show this help\n";
    os << "      --version         show the library's and the comms library's versions\n";
    return os.str();
}

}  // namespace ovx4tool
