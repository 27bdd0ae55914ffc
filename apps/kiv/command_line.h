// The kiv program's command line: which command runs and with what, parsed and checked in full
// before anything is written, so that bad input ends with one clear line and exit status 2.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace kiv::cli {

// Parses the arguments after the program name; none at all asks for the overview. Throws
// UsageError for an unknown command or option (each command takes only the options it uses), a
// missing or malformed value, a number out of range, a missing required option, a source folder
// that is not one, a destination that cannot be used (a file, a path below a file, a folder
// that cannot be written), and a secret key that cannot be loaded or that others may read.
// Settings the command line does not give come from the environment and the configuration
// files (see configuration.h).
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);
CommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                             const std::function<std::optional<std::string>(const std::string&)>&
                                 environment);

// The command word of the arguments ("get"), or "kiv" when there is none; for the result line
// of a command line that could not be parsed.
std::string CommandWord(const std::vector<std::string>& arguments);
// Whether the arguments ask for --json (before any "--").
bool AsksForJson(const std::vector<std::string>& arguments);

// The command's name as typed ("publish-nodes"); "kiv" for None.
const char* CommandName(Command command);
// The usage text of a command; the overview for None.
std::string UsageText(Command command);

}  // namespace kiv::cli
