// The run of each kiv command: the exit status, with what it did told through the output.
#pragma once

#include "options.h"
#include "output.h"

namespace kiv::cli {

int RunGet(const CommandLine& line, Output& output);
int RunVerify(const CommandLine& line, Output& output);
int RunTransfers(const CommandLine& line, Output& output);
int RunResume(const CommandLine& line, Output& output);
int RunCancel(const CommandLine& line, Output& output);
int RunPublish(const CommandLine& line, Output& output);
int RunPublishNodes(const CommandLine& line, Output& output);
int RunKeygen(const CommandLine& line, Output& output);
int RunSign(const CommandLine& line, Output& output);
int RunPromote(const CommandLine& line, Output& output);
int RunRotateKey(const CommandLine& line, Output& output);
int RunConfig(const CommandLine& line, Output& output);

}  // namespace kiv::cli
