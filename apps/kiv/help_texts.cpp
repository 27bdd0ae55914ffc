// The help texts of kiv: the overview, each command's usage with its options, and the exit
// statuses.
#include <string>

#include "command_line.h"
#include "option_table.h"

namespace kiv::cli {

namespace {

// The exit statuses a command can end with.
std::string ExitStatusText(Command command) {
  // These are the commands that take a transfer's destination and can be refused because another
  // transfer holds it. None stands for the overview, which lists every status.
  const bool transfers = command == Command::None || command == Command::Get ||
                         command == Command::Verify || command == Command::Resume ||
                         command == Command::Cancel;
  std::string text =
      "Exit status:\n"
      "  0    done\n"
      "  1    failed (the error, its reason and the work log's path on standard error)\n";
  // Only verify reports a damaged copy through status 1.
  if (command == Command::None || command == Command::Verify) {
    text += "       or the copy is damaged (verify: every damaged or missing file is named)\n";
  }
  if (transfers) text += "       or refused: another transfer holds the destination (see --wait)\n";
  text +=
      "  2    bad command line, refused configuration (a bad value in a configuration file or\n"
      "       a KIV_ variable), refused trust (a key or signed statement refused), refused\n"
      "       input or an unusable folder; one line, nothing was written\n";
  // Status 3 is listed only for the commands that fetch from or check against a server; cancel is
  // not among them.
  if (command == Command::None || command == Command::Get || command == Command::Verify ||
      command == Command::Resume) {
    text += "  3    a server or the network failed, so nothing could be fetched or checked\n";
  }
  // The meaning of 130 depends on what an interrupted command leaves behind.
  switch (command) {
    case Command::None:
    case Command::Get:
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
  // Version is answered before the lookup; any command without a table entry is named "kiv".
  if (command == Command::Version) return "--version";
  const CommandInfo* info = FindCommand(command);
  return info ? info->name : "kiv";
}

std::string UsageText(Command command) {
  const CommandInfo* info = FindCommand(command);
  // No table entry (None, or an unknown command) gets the general usage, with every command's
  // summary and all exit statuses.
  if (info == nullptr) {
    std::string text =
        "Usage: kiv COMMAND [OPTIONS]\n"
        "       kiv --version\n"
        "\nCommands:\n";
    for (const auto& c : Commands()) {
      std::string name = c.name;
      // Names are padded, or cut, to 15 columns so that the summaries line up.
      name.resize(15, ' ');
      text += "  " + name + c.summary + "\n";
    }
    text +=
        "\nkiv COMMAND --help (or kiv help COMMAND) shows a command's options. Every command takes\n"
        "--json (one JSON object per line on standard output) and -q (--quiet); the settings\n"
        "that are not about one transfer also come from KIV_ variables and configuration files\n"
        "(--config FILE; kiv config shows them). The manual is kiv(1).\n\n" +
        ExitStatusText(Command::None);
    return text;
  }
  std::string text = std::string("Usage: kiv ") + info->name + " " + info->synopsis + "\n" +
                     info->summary + "\n\nOptions:\n";
  for (const Option& option : OptionsFor(command)) {
    std::string left = option.name;
    if (option.valueName) left += std::string(" ") + option.valueName;
    // Only shorter entries are padded, so a long option keeps its full name and pushes its help
    // text right. 2 + 34 + 1 puts the help at column 37, the same column as the --help line below.
    if (left.size() < 34) left.resize(34, ' ');
    text += "  " + left + " " + option.help + "\n";
  }
  text += "  --help                             this text\n";
  text += "\n" + ExitStatusText(command);
  return text;
}

}  // namespace kiv::cli
