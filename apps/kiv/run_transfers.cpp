// kiv transfers: the stored transfers, their state and progress. On a terminal a table with a
// header; otherwise one tab-separated row per transfer with stable columns, for scripts:
//   ID  PARTNER/PACKAGE  VERSION  STATE  ERROR  VERIFIED_BYTES  TOTAL_BYTES  DESTINATION
// ("-" for what is not known), and for a record that cannot be used: ID  unreadable  REASON.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "kiv/engine/client_operations.h"
#include "kiv/transfer/transfer_names.h"
#include "kiv/updater/build_profile.h"
#include "progress_line.h"

namespace kiv::cli {

namespace {

// Returns "-" when the total is zero, which avoids dividing by zero. For example, 512 of 1024
// verified gives "50.0% " followed by both sizes in parentheses.
std::string Percent(const TransferProgressNote& note) {
  if (note.totalBytes == 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%% ",
                100.0 * static_cast<double>(note.verifiedBytes) /
                    static_cast<double>(note.totalBytes));
  return text + ("(" + FormatBinarySize(note.verifiedBytes) + " of " +
                 FormatBinarySize(note.totalBytes) + ")");
}

// Columns padded to their widest cell, two spaces apart.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  // Rows may differ in length (an unreadable transfer has two cells), so the widths grow to the
  // longest row.
  std::vector<size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell of a row gets no padding, so lines carry no trailing spaces. Other cells are
      // followed by (width − cell length + 2) spaces: a 3-character cell in a 5-wide column gets
      // 4.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace

// The command line is not used. Transfers are listed from the folder named by the build profile's
// engine defaults.
int RunTransfers(const CommandLine&, Output& output) {
  std::vector<StoredTransferEntry> entries;
  std::string failure;
  if (!ListStoredTransfers(updater::ProgramBuildProfile().EngineDefaults().transfersFolder,
                           entries, failure)) {
    output.Error("the stored transfers cannot be listed: " + failure);
    return 1;
  }
  // Only the standard output's terminal status picks the table or the tab-separated rows. JSON
  // lines are emitted either way.
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  std::vector<std::vector<std::string>> table = {
      {"ID", "PACKAGE", "VERSION", "STATE", "PROGRESS", "DESTINATION"}};
  std::string rows;
  for (const StoredTransferEntry& e : entries) {
    JsonLine line = output.Line("transfer");
    line.Str("id", e.key).Bool("readable", e.Readable());
    // An unreadable record still produces a JSON line with its reason, a two-cell table row and a
    // three-column script row, and then the next entry is taken.
    if (!e.Readable()) {
      line.Str("reason", e.unreadable);
      table.push_back({e.key, "(unreadable: " + e.unreadable + ")"});
      rows += e.key + "\tunreadable\t" + e.unreadable + "\n";
      output.Emit(line);
      continue;
    }
    line.Str("partner", e.partnerId)
        .Str("package", e.packageId)
        .Str("version", e.versionId)
        .Str("destination", e.destPath);
    // The script columns default to "-" for a record with no last status. standing is filled in
    // either branch for the table's STATE column.
    std::string state = "-", error = "-", verified = "-", total = "-", standing, progress = "-";
    if (e.lastStatus) {
      const TransferProgressNote& n = *e.lastStatus;
      state = StateName(n.state);
      // The script ERROR column keeps "-" when there is no error, while the JSON line always
      // carries ErrorName, even for None.
      if (n.error != TransferError::None) error = ErrorName(n.error);
      verified = std::to_string(n.verifiedBytes);
      total = std::to_string(n.totalBytes);
      standing = DescribeStanding(n.state, n.error, n.retryable);
      progress = Percent(n);
      line.Str("state", state)
          .Str("error", ErrorName(n.error))
          .Bool("retryable", n.retryable)
          .UInt("verifiedBytes", n.verifiedBytes)
          .UInt("totalBytes", n.totalBytes)
          .Int("notedAt", n.notedAt);
    } else {
      // With no last status, JSON gets a null state and, when known, the reason the progress
      // cannot be read.
      standing = e.lastStatusUnknown.empty() ? "progress unknown"
                                             : "progress unknown: " + e.lastStatusUnknown;
      line.Null("state");
      if (!e.lastStatusUnknown.empty()) line.Str("reason", e.lastStatusUnknown);
    }
    output.Emit(line);
    table.push_back({e.key, e.partnerId + "/" + e.packageId, e.versionId, standing, progress,
                     e.destPath});
    rows += e.key + "\t" + e.partnerId + "/" + e.packageId + "\t" + e.versionId + "\t" + state +
            "\t" + error + "\t" + verified + "\t" + total + "\t" + e.destPath + "\n";
  }
  // The count includes unreadable records.
  output.Result().UInt("transfers", entries.size());
  // With no records, only the message is shown; no header row is printed.
  if (entries.empty()) {
    output.Say("no stored transfers");
  } else {
    output.Print(terminal ? Table(table) : rows);
  }
  return 0;
}

}  // namespace kiv::cli
