// The options each kiv command takes, with their help texts, value checks and configuration
// keys, and the small value parsers they share with the command line's checks.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "options.h"

namespace kiv::cli {

struct Option {
  const char* name;       // "--root"
  const char* valueName;  // nullptr for a flag
  const char* help;
  std::function<void(CommandLine&, const std::string&)> apply;
  // The key of the setting in the configuration file, its KIV_ variable and kiv config; nullptr
  // for an option about one command run only.
  const char* configKey = nullptr;
  // A repeatable option (each use adds a value); in the configuration file it may appear on
  // several lines, in the environment its values are separated by colons.
  bool repeatable = false;
};

struct CommandInfo {
  Command command;
  const char* name;
  const char* synopsis;  // after "kiv <name>"
  const char* summary;
  int minPositionals;
  int maxPositionals;
};

std::span<const CommandInfo> Commands();
const CommandInfo* FindCommand(Command command);
// The options the command takes, in the order of its usage text.
std::vector<Option> OptionsFor(Command command);

// Every configuration key any command takes.
std::set<std::string> ConfigKeys();

// The text in double quotes with its unprintable characters escaped.
std::string Quote(const std::string& text);
int64_t ParseInteger(const std::string& option, const std::string& text, int64_t min, int64_t max);
void RequireValue(const char* what, const std::string& value);
void CheckIdentifier(const char* option, const std::string& value);

}  // namespace kiv::cli
