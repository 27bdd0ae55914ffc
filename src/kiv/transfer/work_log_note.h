// One line in the run's work log for what a transfer did not manage quietly: the event's name
// and its parameters, as the transfer events write them.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace kiv {

class WorkLogManager;

// Best effort: without a log, or when the log cannot take the line, nothing happens.
void NoteInWorkLog(WorkLogManager* log, const std::string& event,
                   std::initializer_list<std::pair<const char*, std::string>> params);

}  // namespace kiv
