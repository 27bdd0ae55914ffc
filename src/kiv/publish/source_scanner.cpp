// Scanning a package's source folder.
#include "kiv/publish/source_scanner.h"

#include <algorithm>
#include <system_error>

#include "kiv/publish/publish_exception.h"
#include "kiv/publish/publish_names.h"

namespace kiv::publish {

namespace fs = std::filesystem;

namespace {

// Each refusal quotes the entry's package-relative path through Printable, so the message names
// the entry the way the package would carry it.
[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw PublishException("cannot publish \"" + Printable(path) + "\": " + why);
}

}  // namespace

// Compares element by element rather than as strings: for folder /a/b, the path /a/b/c is inside,
// but /a/bc is not, because "bc" differs from "b". For "/a/b/" the elements end in an empty one,
// which ends the loop early.
bool SourceScanner::IsInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing separator shows up as an empty last element.
    if (f->empty() && std::next(f) == folder.end()) break;
    // The path ran out first (for example /a against /a/b), or an element differs.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::vector<SourceFile> SourceScanner::Scan(const fs::path& folder) const {
  std::error_code ec;
  // canonical resolves links, so base is the real absolute path that link targets are compared
  // against.
  const fs::path base = fs::canonical(folder, ec);
  if (ec) throw PublishException("cannot read the folder " + folder.string() + ": " + ec.message());
  if (!fs::is_directory(base, ec)) {
    throw PublishException(folder.string() + " is not a folder");
  }

  std::vector<SourceFile> files;
  // With options none, links to folders are never descended into, and an unreadable folder is an
  // error rather than being skipped.
  fs::recursive_directory_iterator it(base, fs::directory_options::none, ec);
  if (ec) throw PublishException("cannot read the folder " + folder.string() + ": " + ec.message());
  // Each step's error lands in ec and is checked after the loop; every call in the body that sets
  // ec clears it again when it succeeds.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // For example, with base /src, the entry /src/docs/a.txt gives "docs/a.txt".
    const std::string path = entry.path().lexically_relative(base).generic_string();
    // symlink_status classifies the link itself, not its target.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) Refuse(path, ec.message());
    if (fs::is_directory(status)) continue;

    SourceFile file{path, entry.path(), 0};
    if (fs::is_symlink(status)) {
      file.location = fs::canonical(entry.path(), ec);
      if (ec) Refuse(path, "it is a symbolic link whose target cannot be found");
      // canonical follows the whole chain of links, so a link to a link that leaves the folder is
      // caught here too.
      if (!IsInside(file.location, base)) {
        Refuse(path, "it is a symbolic link that leads out of the source folder");
      }
      // If status fails, the target is neither a folder nor a regular file, so it is refused
      // below.
      const fs::file_status target = fs::status(file.location, ec);
      if (fs::is_directory(target)) {
        Refuse(path, "it is a symbolic link to a folder; publish the folder under its own name");
      }
      if (!fs::is_regular_file(target)) Refuse(path, "it links to something not a regular file");
    } else if (!fs::is_regular_file(status)) {
      Refuse(path, "it is not a regular file");
    }
    if (std::string problem = FilePathProblem(path); !problem.empty())
      Refuse(path, "the name " + problem);
    // For a link this is the target's size.
    file.size = fs::file_size(file.location, ec);
    if (ec) Refuse(path, ec.message());
    files.push_back(std::move(file));
  }
  if (ec) throw PublishException("cannot read the folder " + folder.string() + ": " + ec.message());

  // std::string comparison gives byte order, so the result does not depend on the order the
  // directory is listed in.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace kiv::publish
