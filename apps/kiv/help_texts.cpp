// The help texts of kiv: the overview, each command's usage with its options, and the exit
// statuses.
#include <string>

#include "command_line.h"
#include "option_table.h"

namespace kiv::cli {

namespace {

// The exit statuses a command can end with.
std::string ExitStatusText(Command command) {
  std::string text =
      "Exit status:\n"
      "  0    done\n"
      "  1    failed (the error, its reason and the work log's path on standard error)\n";
  switch (command) {
    case Command::None:
    case Command::Get:
    case Command::Verify:
    case Command::Resume:
    case Command::Cancel:
      text += "       or refused: another transfer holds the destination (see --wait)\n";
      break;
    default:
      break;
  }
  text += command == Command::Resume
              ? "  2    bad command line, or a transfer that cannot go on as it was started (its\n"
                "       keys would change, or what was kept of them cannot be read); one line,\n"
                "       nothing was written\n"
          : command == Command::Publish || command == Command::PublishNodes ||
                  command == Command::Sign || command == Command::Promote
              ? "  2    bad command line, unusable folder or refused input (a --sequence not\n"
                "       above the highest signed, a secret key inside ROOT, an expiry in the\n"
                "       past); one line, nothing was written\n"
              : "  2    bad command line or unusable folder (one line; nothing was written)\n";
  switch (command) {
    case Command::None:
    case Command::Get:
    case Command::Verify:
    case Command::Resume:
      text += "  130  interrupted (Ctrl-C); a transfer keeps its record, kiv resume goes on\n";
      break;
    case Command::Cancel:
      text += "  130  interrupted (Ctrl-C) before the removal finished; run it again\n";
      break;
    default:
      text += "  130  interrupted (Ctrl-C)\n";
      break;
  }
  return text;
}

}  // namespace

const char* CommandName(Command command) {
  if (command == Command::Version) return "--version";
  const CommandInfo* info = FindCommand(command);
  return info ? info->name : "kiv";
}

std::string UsageText(Command command) {
  const CommandInfo* info = FindCommand(command);
  if (info == nullptr) {
    std::string text =
        "Usage: kiv COMMAND [OPTIONS]\n"
        "       kiv --version\n"
        "\nCommands:\n";
    for (const auto& c : Commands()) {
      std::string name = c.name;
      name.resize(15, ' ');
      text += "  " + name + c.summary + "\n";
    }
    text += "\nkiv COMMAND --help shows a command's options.\n" + ExitStatusText(Command::None);
    return text;
  }
  std::string text = std::string("Usage: kiv ") + info->name + " " + info->synopsis + "\n" +
                     info->summary + "\n\nOptions:\n";
  for (const Option& option : OptionsFor(command)) {
    std::string left = option.name;
    if (option.valueName) left += std::string(" ") + option.valueName;
    if (left.size() < 34) left.resize(34, ' ');
    text += "  " + left + " " + option.help + "\n";
  }
  text += "  --help                             this text\n";
  text += "\n" + ExitStatusText(command);
  return text;
}

}  // namespace kiv::cli
