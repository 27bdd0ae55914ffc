// Writing one transfer note into the run's work log.
#include "kiv/transfer/work_log_note.h"

#include <boost/property_tree/ptree.hpp>
#include <exception>

#include "kiv/analytics/track_event_work.h"
#include "kiv/log/log_manager.h"
#include "kiv/log/work_log_manager.h"

namespace kiv {

void NoteInWorkLog(WorkLogManager* log, const std::string& event,
                   std::initializer_list<std::pair<const char*, std::string>> params) {
  if (!log) return;
  try {
    auto entry = log->CreateEvent(LogManager::kTransferEvent);
    if (!entry) return;
    entry->GetParams().put("event", event);
    boost::property_tree::ptree tree;
    for (const auto& [key, value] : params) tree.put(key, value);
    entry->GetParams().put_child("params", tree);
    log->PostEvent(std::move(entry));
  } catch (const std::exception&) {
    // The note is the report of something that already happened; a log that cannot take it
    // changes nothing of that.
  }
}

}  // namespace kiv
