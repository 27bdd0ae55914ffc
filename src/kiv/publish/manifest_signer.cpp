// Signed statements of published manifests.
#include "kiv/publish/manifest_signer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <vector>

#include "kiv/file/posix/unique_fd.h"
#include "kiv/manifest/file_manifest.h"
#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/manifest_text_parser.h"
#include "kiv/manifest/standard_node_list_manifest.h"
#include "kiv/manifest/standard_package_manifest.h"
#include "kiv/publish/atomic_file_writer.h"
#include "kiv/publish/chunk_checksummer.h"
#include "kiv/publish/node_list_publisher.h"
#include "kiv/publish/package_publisher.h"
#include "kiv/publish/publish_exception.h"
#include "kiv/publish/publish_names.h"
#include "kiv/publish/sequence_ledger.h"
#include "kiv/publish/source_scanner.h"
#include "kiv/trust/sha256.h"
#include "kiv/trust/trust_exception.h"

namespace kiv::publish {

namespace fs = std::filesystem;

namespace {

using file::posix::UniqueFd;

// Published files are read and digested 1 MiB at a time.
constexpr size_t kBlockSize = 1 << 20;
// Manifests and statements are read whole; nothing published is near this.
constexpr uint64_t kMaxManifestSize = 256u << 20;

// Works like the writer's Fail, except that the path goes through Printable before it enters the
// message.
[[noreturn]] void FailErrno(const std::string& what, const fs::path& path, int error) {
  throw PublishException("cannot " + what + " " + Printable(path.string()) + ": " +
                         std::strerror(error));
}

// Reads a regular file whole, without following a final link.
std::string ReadWhole(const fs::path& path) {
  // O_NOFOLLOW makes open fail on a final symbolic link. O_NONBLOCK keeps the open of a FIFO from
  // waiting for a writer; the S_ISREG check below then refuses the FIFO.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) FailErrno("open", path, errno);
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) FailErrno("read", path, errno);
  if (!S_ISREG(info.st_mode)) throw PublishException(Printable(path.string()) + " is not a file");
  // The size limit is checked twice: here on the size fstat reports, and again while reading,
  // because the file can grow after fstat.
  if (static_cast<uint64_t>(info.st_size) > kMaxManifestSize) {
    throw PublishException(Printable(path.string()) + " is too large");
  }
  std::string text;
  std::vector<char> block(1 << 16);
  while (true) {
    const ssize_t n = read(fd.Get(), block.data(), block.size());
    // A read interrupted by a signal is retried; a return of 0 is the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("read", path, errno);
    if (n == 0) return text;
    text.append(block.data(), static_cast<size_t>(n));
    if (text.size() > kMaxManifestSize) {
      throw PublishException(Printable(path.string()) + " is too large");
    }
  }
}

// Reads one published file and returns its chunks' SHA-256, after checking that its size and
// every chunk's CRC-32 are what the manifest says: a statement never vouches for bytes the
// manifest does not describe.
std::vector<trust::Sha256Digest> DigestFile(const fs::path& path, const FileManifest& file) {
  // Opened with the same flags and checks as in ReadWhole, but with no size limit, since a
  // published file can be of any size.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) FailErrno("open the published file", path, errno);
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) FailErrno("read", path, errno);
  if (!S_ISREG(info.st_mode)) throw PublishException(Printable(path.string()) + " is not a file");
  // Only a read-ahead hint for a front-to-back read; the reading below does not depend on it.
  posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const uint32_t chunkSize = file.GetChunkSize();
  ChunkChecksummer checksummer(chunkSize);
  trust::Sha256 sha;
  std::vector<trust::Sha256Digest> digests;
  // inChunk tracks chunk ends for the SHA-256 on its own; the checksummer cuts its CRC-32 chunks
  // at the same chunk size.
  uint64_t inChunk = 0;
  std::vector<char> block(kBlockSize);
  while (true) {
    const ssize_t n = read(fd.Get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailErrno("read", path, errno);
    if (n == 0) break;
    // The checksummer gets each block whole and cuts its chunks itself, while the SHA-256 is cut
    // by hand at the same boundaries below.
    checksummer.Update(block.data(), static_cast<size_t>(n));
    const char* data = block.data();
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      // With a chunk size of 4 MiB, inChunk at 3.5 MiB and a 1 MiB block, 0.5 MiB finishes this
      // chunk's digest and the other 0.5 MiB starts the next one.
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, chunkSize - inChunk));
      sha.Update(data, take);
      data += take;
      left -= take;
      inChunk += take;
      if (inChunk == chunkSize) {
        digests.push_back(sha.Finish());
        inChunk = 0;
      }
    }
  }
  // A partial last chunk gets a digest too, just as Finish gives it a checksum. An empty file
  // yields no digests and no checksums.
  if (inChunk > 0) digests.push_back(sha.Finish());
  // The size is taken before Finish, which resets it to 0.
  const uint64_t size = checksummer.Size();
  // Both the total size and the list of per-chunk CRC-32 values must equal the manifest's. A file
  // changed after publishing is refused, not signed.
  if (size != file.GetSize() || checksummer.Finish() != file.GetChecksums()) {
    throw PublishException("the published file " + Printable(path.string()) +
                           " does not match its manifest; publish the version again");
  }
  return digests;
}

// Parses the text as an XML manifest and loads it as a package. Callers catch ManifestException
// from here and rethrow it in their own words.
std::unique_ptr<StandardPackageManifest> LoadPackage(std::string_view text) {
  auto manifest = std::make_unique<StandardPackageManifest>();
  std::istringstream stream{std::string(text)};
  boost::property_tree::ptree tree;
  ParseXmlManifest(stream, tree);
  manifest->Load(tree);
  return manifest;
}

// Throughout these helpers, an empty packageId stands for the node list.
std::string Subject(const std::string& partnerId, const std::string& packageId) {
  return packageId.empty() ? "the node list of partner " + partnerId
                           : "package " + packageId + " of partner " + partnerId;
}

// The statements below root that may hold a sequence of the partner's package (or node list).
std::vector<fs::path> StatementsOf(const fs::path& root, const std::string& partnerId,
                                   const std::string& packageId) {
  std::vector<fs::path> statements;
  std::error_code ec;
  // The node list has a single statement beside it. That statement counts if anything exists at
  // its path, even a dangling link, because symlink_status does not follow the link.
  if (packageId.empty()) {
    const fs::path path =
        ManifestSigner::SignaturePath(NodeListPublisher::NodeListPath(root, partnerId));
    if (fs::exists(fs::symlink_status(path, ec))) statements.push_back(path);
    return statements;
  }
  // For a package, every ".xml.sig" file in its manifest folder counts, since each version's
  // statement uses the package's one sequence.
  const fs::path folder = PackagePublisher::CurrentManifestPath(root, packageId).parent_path();
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test needs at least one character before ".xml.sig", so a file named just
    // ".xml.sig" is left out.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".xml.sig") == 0) {
      statements.push_back(it->path());
    }
  }
  // A missing folder means nothing is published yet and gives no statements; any other listing
  // error stops the search.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    FailErrno("list the statements in", folder, ec.value());
  }
  // current.xml.sig first: on a tie it is the one named, the one clients keep track of.
  std::sort(statements.begin(), statements.end(), [](const fs::path& a, const fs::path& b) {
    // The order puts current.xml.sig before all other statements and sorts the rest by path.
    // Highest replaces its answer only on a strictly higher number, so on a tie the first file in
    // this order is the one reported.
    const bool aCurrent = a.filename() == "current.xml.sig";
    const bool bCurrent = b.filename() == "current.xml.sig";
    return aCurrent != bCurrent ? aCurrent : a < b;
  });
  return statements;
}

// Finds the highest sequence already used for this partner and package, among the readable
// statements and, if given, the key's ledger, and records where it was found.
KnownSequence Highest(const fs::path& root, const std::string& partnerId,
                      const std::string& packageId, bool skipUnreadable,
                      const SequenceLedger* ledger) {
  KnownSequence known;
  for (const fs::path& path : StatementsOf(root, partnerId, packageId)) {
    trust::Statement s;
    try {
      // An unreadable statement is skipped or stops the search, depending on skipUnreadable. A
      // PublishException from ReadWhole is not caught here and always stops it.
      s = trust::ParseSignedStatement(ReadWhole(path)).statement;
    } catch (const trust::TrustException& e) {
      if (skipUnreadable) continue;
      throw PublishException("cannot read the statement " + Printable(path.string()) + " (" +
                             e.what() + "); remove it or give the sequence number");
    }
    // Statements of another partner or package found in the same folder are ignored.
    if (s.partnerId != partnerId || s.packageId != packageId) continue;
    if (s.sequence > known.sequence) known = KnownSequence{s.sequence, path};
  }
  // The ledger keeps the numbers reserved with this key even where no statement remains in the
  // root. It wins only with a higher number, and its own path is then given as the source.
  if (ledger != nullptr) {
    if (const uint64_t kept = ledger->Highest(partnerId, packageId); kept > known.sequence) {
      known = KnownSequence{kept, ledger->Path()};
    }
  }
  return known;
}

}  // namespace

// The key is required. Unless allowPastExpiry is set, expires must lie after the current time;
// this is checked once here and holds for every later signing with these options.
ManifestSigner::ManifestSigner(SigningOptions options) : options_(std::move(options)) {
  if (!options_.key) throw PublishException("signing needs a secret key");
  if (!options_.allowPastExpiry && options_.expires <= static_cast<int64_t>(std::time(nullptr))) {
    throw PublishRefusedException("the statements would expire at " +
                                  trust::FormatUtcTime(options_.expires) +
                                  ", which is not in the future; clients would refuse them");
  }
}

// For example, "a/current.xml" becomes "a/current.xml.sig".
fs::path ManifestSigner::SignaturePath(const fs::path& manifest) {
  return fs::path(manifest.string() + ".sig");
}

// Without a key file nothing is checked. Both paths are resolved first (canonical for the key,
// which must exist; weakly_canonical for the root, which may not exist yet), so a path through
// symbolic links or ".." is compared by where it really leads.
void ManifestSigner::CheckKeyOutsideRoot(const fs::path& root) const {
  if (options_.keyFile.empty()) return;
  std::error_code ec;
  const fs::path key = fs::canonical(options_.keyFile, ec);
  if (ec) FailErrno("find the secret key", options_.keyFile, ec.value());
  const fs::path realRoot = fs::weakly_canonical(fs::absolute(root), ec);
  if (ec) FailErrno("use the root", root, ec.value());
  if (SourceScanner::IsInside(key, realRoot)) {
    throw PublishRefusedException(
        "the secret key " + Printable(options_.keyFile.string()) + " lies inside the root " +
        Printable(root.string()) +
        ", where the server would hand it to anyone; move it out of the root (and make a new "
        "key if the root was ever served)");
  }
}

// The ledger is opened only when a key file is named. Unlike ReserveSequence, nothing is recorded.
KnownSequence ManifestSigner::HighestSequence(const fs::path& root, const std::string& partnerId,
                                              const std::string& packageId,
                                              bool skipUnreadable) const {
  std::optional<SequenceLedger> ledger;
  if (!options_.keyFile.empty()) ledger.emplace(options_.keyFile);
  return Highest(root, partnerId, packageId, skipUnreadable, ledger ? &*ledger : nullptr);
}

// Takes the next number and records it in the ledger, so a later call with this key goes above it.
uint64_t ManifestSigner::ReserveSequence(const fs::path& root, const std::string& partnerId,
                                         const std::string& packageId) const {
  return DecideSequence(root, partnerId, packageId, true);
}

// Applies the same checks and refusals as ReserveSequence, but records nothing.
void ManifestSigner::CheckSequence(const fs::path& root, const std::string& partnerId,
                                   const std::string& packageId) const {
  DecideSequence(root, partnerId, packageId, false);
}

uint64_t ManifestSigner::DecideSequence(const fs::path& root, const std::string& partnerId,
                                        const std::string& packageId, bool record) const {
  // The ledger stays locked from the look-up to the record: two signers with this key never
  // take the same number.
  std::optional<SequenceLedger> ledger;
  if (!options_.keyFile.empty()) ledger.emplace(options_.keyFile);
  // A number given by hand goes past a statement that cannot be read (the one it replaces).
  const KnownSequence known = Highest(root, partnerId, packageId, options_.sequence.has_value(),
                                      ledger ? &*ledger : nullptr);
  // Names the file the highest number came from; it is empty when no number was found.
  const std::string where =
      known.source.empty() ? std::string() : " (in " + Printable(known.source.string()) + ")";
  uint64_t sequence = 0;
  // A number given by hand must lie in 1..kMaxSequence and, unless forceSequence is set, above the
  // known highest. With 7 known, a given 7 is refused and 8 is accepted.
  if (options_.sequence) {
    sequence = *options_.sequence;
    if (sequence == 0 || sequence > SigningOptions::kMaxSequence) {
      throw PublishRefusedException("sequence " + std::to_string(sequence) +
                                    " is out of range: from 1 to " +
                                    std::to_string(SigningOptions::kMaxSequence));
    }
    if (sequence <= known.sequence && !options_.forceSequence) {
      throw PublishRefusedException(
          "sequence " + std::to_string(sequence) + " is not above " +
          std::to_string(known.sequence) + ", the highest already signed for " +
          Subject(partnerId, packageId) + where +
          "; a client that took that one would take this one as no older, or refuse it; leave "
          "--sequence out, give a higher one, or --force-sequence");
    }
  } else {
    // Without a number given by hand, the next one is taken: 7 known gives 8. At kMaxSequence
    // there is no next number, and signing is refused instead of wrapping.
    if (known.sequence >= SigningOptions::kMaxSequence) {
      throw PublishRefusedException("the sequence numbers of " + Subject(partnerId, packageId) +
                                    " are exhausted: " + std::to_string(known.sequence) + where +
                                    " is the highest allowed");
    }
    sequence = known.sequence + 1;
  }
  // Without a key file there is no ledger, and the number is unique only as far as the statements
  // in the root show.
  if (ledger && record) ledger->Record(partnerId, packageId, sequence);
  return sequence;
}

// Builds a statement that binds the exact manifest bytes by SHA-256 and each listed file by its
// chunk digests, then signs it with the key.
std::string ManifestSigner::SignPackage(std::string_view manifestText, const fs::path& filesFolder,
                                        const std::string& partnerId, trust::StatementRole role,
                                        uint64_t sequence) const {
  std::unique_ptr<StandardPackageManifest> manifest;
  try {
    manifest = LoadPackage(manifestText);
  } catch (const ManifestException& e) {
    throw PublishException(std::string("the manifest does not load as a package: ") + e.what());
  }
  // A manifest of another partner is refused, so the statement's partner always agrees with the
  // manifest it covers.
  if (manifest->GetPartnerId() != partnerId) {
    throw PublishException("the manifest of package " + manifest->GetId() + " names partner " +
                           Printable(manifest->GetPartnerId()) + ", not " + partnerId);
  }
  trust::Statement statement;
  statement.role = role;
  statement.partnerId = partnerId;
  statement.packageId = manifest->GetId();
  statement.versionId = manifest->GetVersionId();
  statement.sequence = sequence;
  statement.expires = options_.expires;
  // The hash covers manifestText as given, not the parsed tree, so the statement vouches for
  // exactly these bytes.
  statement.manifestSha256 = trust::Sha256::Of(manifestText);
  // Each file is read from filesFolder under its manifest path. DigestFile throws if any file
  // differs from its manifest, and then no statement is made.
  for (const auto& file : manifest->GetFiles()) {
    statement.files.push_back(
        trust::FileDigests{file->GetPath(), DigestFile(filesFolder / file->GetPath(), *file)});
  }
  try {
    return trust::SignStatement(std::move(statement), *options_.key);
  } catch (const trust::TrustException& e) {
    throw PublishException(std::string("cannot sign the manifest: ") + e.what());
  }
}

// The node list is loaded only to prove it is valid; beyond that, the statement covers just the
// hash of its text.
std::string ManifestSigner::SignNodeList(std::string_view manifestText,
                                         const std::string& partnerId, uint64_t sequence) const {
  try {
    std::istringstream stream{std::string(manifestText)};
    boost::property_tree::ptree tree;
    ParseXmlManifest(stream, tree);
    StandardNodeListManifest().Load(tree);
  } catch (const ManifestException& e) {
    throw PublishException(std::string("the node list does not load: ") + e.what());
  }
  trust::Statement statement;
  statement.role = trust::StatementRole::NodeList;
  statement.partnerId = partnerId;
  statement.sequence = sequence;
  statement.expires = options_.expires;
  statement.manifestSha256 = trust::Sha256::Of(manifestText);
  try {
    return trust::SignStatement(std::move(statement), *options_.key);
  } catch (const trust::TrustException& e) {
    throw PublishException(std::string("cannot sign the node list: ") + e.what());
  }
}

// Re-signs a manifest already in the root with a newly reserved sequence and replaces its
// statement. An empty packageId means the node list; an empty versionId means the current version.
fs::path ManifestSigner::ResignPublished(const fs::path& root, const std::string& partnerId,
                                         const std::string& packageId,
                                         const std::string& versionId) const {
  CheckKeyOutsideRoot(root);
  fs::path manifest;
  std::string signedText;
  if (packageId.empty()) {
    manifest = NodeListPublisher::NodeListPath(root, partnerId);
    const std::string text = ReadWhole(manifest);
    // Each re-signing reserves a new number, so the renewed statement is newer than the one it
    // replaces.
    signedText = SignNodeList(text, partnerId, ReserveSequence(root, partnerId, packageId));
  } else {
    // An empty versionId means current.xml, whose statement gets the CurrentVersion role; any
    // other version gets ExplicitVersion.
    const bool current = versionId.empty();
    manifest = current ? PackagePublisher::CurrentManifestPath(root, packageId)
                       : PackagePublisher::ManifestPath(root, packageId, versionId);
    const std::string text = ReadWhole(manifest);
    // The files folder is named by the version the manifest holds (current.xml holds one).
    std::string version = versionId;
    // The path of current.xml does not name its version, so the manifest is parsed to find the
    // files folder.
    if (current) {
      try {
        version = LoadPackage(text)->GetVersionId();
      } catch (const ManifestException& e) {
        throw PublishException(Printable(manifest.string()) +
                               " does not load as a package: " + e.what());
      }
    }
    signedText = SignPackage(
        text, PackagePublisher::FilesFolder(root, partnerId, packageId, version), partnerId,
        current ? trust::StatementRole::CurrentVersion : trust::StatementRole::ExplicitVersion,
        ReserveSequence(root, partnerId, packageId));
  }
  const fs::path signature = SignaturePath(manifest);
  // Only the statement is rewritten; the manifest stays as it is.
  WriteFileAtomically(signature, signedText);
  return signature;
}

// Makes a published version current: its manifest is copied over current.xml, and a new
// CurrentVersion statement is signed for it.
fs::path ManifestSigner::PromoteVersion(const fs::path& root, const std::string& partnerId,
                                        const std::string& packageId,
                                        const std::string& versionId) const {
  CheckKeyOutsideRoot(root);
  if (versionId == "current") {
    throw PublishRefusedException("give the version to make current, not \"current\"");
  }
  const fs::path manifest = PackagePublisher::ManifestPath(root, packageId, versionId);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(manifest, ec))) {
    throw PublishRefusedException("version " + versionId + " of package " + packageId +
                                  " is not published in " + Printable(root.string()) + " (no " +
                                  Printable(manifest.string()) + ")");
  }
  const std::string text = ReadWhole(manifest);
  try {
    const auto loaded = LoadPackage(text);
    // The manifest must really be the package and version asked for, so a file in the wrong place
    // cannot become current under another name. This PublishException is not caught by the handler
    // below.
    if (loaded->GetId() != packageId || loaded->GetVersionId() != versionId) {
      throw PublishException(
          Printable(manifest.string()) + " describes package " + Printable(loaded->GetId()) +
          " version " + Printable(loaded->GetVersionId()) + ", not " + packageId + " " + versionId);
    }
  } catch (const ManifestException& e) {
    throw PublishException(Printable(manifest.string()) +
                           " does not load as a package: " + e.what());
  }
  // Everything is loaded, checked and signed before anything is written, so a failure up to here
  // leaves current.xml and its statement as they were.
  const std::string statement = SignPackage(
      text, PackagePublisher::FilesFolder(root, partnerId, packageId, versionId), partnerId,
      trust::StatementRole::CurrentVersion, ReserveSequence(root, partnerId, packageId));
  const fs::path current = PackagePublisher::CurrentManifestPath(root, packageId);
  // Each write replaces its file in one step: first the manifest, then its statement.
  WriteFileAtomically(current, text);
  const fs::path signature = SignaturePath(current);
  WriteFileAtomically(signature, statement);
  return signature;
}

// Re-signs every statement in the root that expires within the window, optionally only those of
// one partner or package. The report lists what was renewed, what was skipped and what failed.
RenewalReport ManifestSigner::RenewExpiring(const fs::path& root, int64_t windowSeconds,
                                            int64_t now, const std::string& partnerId,
                                            const std::string& packageId) const {
  // With now 1000 and a window of 600, due is 1600. Statements expiring at 1600 or earlier are
  // renewed, and the new expiry must lie after 1600, or the renewed statements would be due again
  // at once.
  const int64_t due = now + windowSeconds;
  if (options_.expires <= due) {
    throw PublishRefusedException(
        "the renewed statements would expire at " + trust::FormatUtcTime(options_.expires) +
        ", within the renewal window (before " + trust::FormatUtcTime(due) +
        "); sign them for longer than the window");
  }
  CheckKeyOutsideRoot(root);

  std::vector<fs::path> candidates;
  std::error_code ec;
  // Lists the same way as StatementsOf: a missing folder adds nothing, and any other error stops
  // the renewal.
  const auto addStatements = [&candidates](const fs::path& folder) {
    std::error_code listError;
    for (auto it = fs::directory_iterator(folder, listError);
         !listError && it != fs::directory_iterator(); it.increment(listError)) {
      const std::string name = it->path().filename().string();
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".xml.sig") == 0) {
        candidates.push_back(it->path());
      }
    }
    if (listError && listError != std::errc::no_such_file_or_directory) {
      FailErrno("list the statements in", folder, listError.value());
    }
  };
  // Statements are looked for in root/nodes and in each real folder under root/manifests; symbolic
  // links to folders are not followed.
  addStatements(root / "nodes");
  for (auto it = fs::directory_iterator(root / "manifests", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) addStatements(it->path());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    FailErrno("list the packages in", root / "manifests", ec.value());
  }
  // Sorted so renewals happen, and are reported, in a fixed path order.
  std::sort(candidates.begin(), candidates.end());

  // Only statements signed with this key are renewed; others that are due are reported as skipped.
  const std::string ownKey = options_.key->Public().KeyId();
  RenewalReport report;
  for (const fs::path& path : candidates) {
    trust::Statement s;
    try {
      // A statement that cannot be read or parsed is reported as failed, and the remaining
      // statements are still handled.
      s = trust::ParseSignedStatement(ReadWhole(path)).statement;
    } catch (const trust::TrustException& e) {
      report.failed.emplace_back(path, std::string("cannot be read: ") + e.what());
      continue;
    } catch (const PublishException& e) {
      report.failed.emplace_back(path, e.what());
      continue;
    }
    if (!partnerId.empty() && s.partnerId != partnerId) continue;
    if (!packageId.empty() && s.packageId != packageId) continue;
    // Statements outside the partner and package filters, or expiring after due, are left alone
    // and not reported.
    if (s.expires > due) continue;
    if (s.keyId != ownKey) {
      report.skipped.emplace_back(path, "signed by key " + Printable(s.keyId) + ", not by " +
                                            ownKey + "; renew it with that key");
      continue;
    }
    fs::path belongs;
    if (s.role == trust::StatementRole::NodeList) {
      belongs = NodeListPublisher::NodeListPath(root, s.partnerId);
    } else if (s.role == trust::StatementRole::CurrentVersion) {
      belongs = PackagePublisher::CurrentManifestPath(root, s.packageId);
    } else if (s.role == trust::StatementRole::ExplicitVersion) {
      belongs = PackagePublisher::ManifestPath(root, s.packageId, s.versionId);
    } else {
      report.skipped.emplace_back(path, std::string("a statement of role ") +
                                            trust::RoleName(s.role) + ", not of a manifest");
      continue;
    }
    // The statement must sit beside the manifest it names. One copied or moved elsewhere is
    // skipped, so renewing it cannot overwrite another manifest's statement.
    if (SignaturePath(belongs) != path) {
      report.skipped.emplace_back(path, "it is the statement of " + Printable(belongs.string()) +
                                            ", not of the manifest beside it");
      continue;
    }
    try {
      // ResignPublished reads the manifest again and reserves a new sequence. A PublishException
      // from it is recorded against this statement, and the loop goes on.
      report.renewed.push_back(ResignPublished(
          root, s.partnerId, s.packageId,
          s.role == trust::StatementRole::ExplicitVersion ? s.versionId : std::string()));
    } catch (const PublishException& e) {
      report.failed.emplace_back(path, e.what());
    }
  }
  return report;
}

}  // namespace kiv::publish
