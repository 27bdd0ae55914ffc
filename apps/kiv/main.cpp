// kiv: the command-line client of the download engine, and the publisher of packages and node
// lists for static HTTP servers. main parses the command line and hands it to the command's run.
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/trust/trust_exception.h"
#include "output.h"

namespace {

using kiv::cli::Command;
using kiv::cli::CommandLine;
using kiv::cli::Output;

int Run(const CommandLine& line, Output& output) {
  switch (line.command) {
    case Command::Version:
      output.Print(std::string("kiv ") + KIV_VERSION + "\n");
      output.Result().Str("version", KIV_VERSION);
      return 0;
    case Command::Publish:
      return RunPublish(line, output);
    case Command::PublishNodes:
      return RunPublishNodes(line, output);
    case Command::Keygen:
      return RunKeygen(line, output);
    case Command::Sign:
      return RunSign(line, output);
    case Command::Promote:
      return RunPromote(line, output);
    case Command::RotateKey:
      return RunRotateKey(line, output);
    // get, verify and resume catch their signals once their destination is locked: a wait for
    // the lock ends at Ctrl-C like any program, with nothing written.
    case Command::Get:
      return RunGet(line, output);
    case Command::Verify:
      return RunVerify(line, output);
    case Command::Transfers:
      return RunTransfers(line, output);
    case Command::Resume:
      return RunResume(line, output);
    case Command::Cancel:
      // No signal is caught: the removal uses no network and Ctrl-C simply ends it.
      return RunCancel(line, output);
    case Command::Config:
      return RunConfig(line, output);
    case Command::None:
      break;
  }
  std::cerr << kiv::cli::UsageText(Command::None);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  CommandLine line;
  try {
    line = kiv::cli::ParseCommandLine(arguments);
  } catch (const kiv::cli::UsageError& e) {
    // A script that asked for JSON gets its result line even for a command line that was
    // refused before it was understood.
    Output output(kiv::cli::CommandWord(arguments), false, kiv::cli::AsksForJson(arguments));
    output.Error(e.what());
    output.Result().Str("error", "UsageError");
    output.Finish(2);
    return 2;
  }
  if (line.help) {
    std::cout << kiv::cli::UsageText(line.command);
    return 0;
  }
  Output output(kiv::cli::CommandName(line.command), line.engine.quiet, line.json);
  int status = 1;
  try {
    status = Run(line, output);
  } catch (const kiv::publish::PublishRefusedException& e) {
    // Input that cannot be published as given; nothing was written.
    output.Error(e.what());
    output.Result().Str("error", "Refused");
    status = 2;
  } catch (const kiv::publish::PublishException& e) {
    output.Error(e.what());
    output.Result().Str("error", "PublishFailed");
    status = 1;
  } catch (const kiv::trust::TrustException& e) {
    // A key or statement refused: nothing was signed or written.
    output.Error(e.what());
    output.Result().Str("error", "TrustRefused");
    status = 2;
  } catch (const std::exception& e) {
    output.Error(std::string("unexpected failure: ") + e.what());
    output.Result().Str("error", "Unexpected");
    status = 1;
  }
  output.Finish(status);
  return status;
}
