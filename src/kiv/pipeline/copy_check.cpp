// The copy check: the package manifest from a local file or the manifest host, its statement
// checked under the trusted keys, then every file of the copy read and judged chunk by chunk.
#include "kiv/pipeline/copy_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "kiv/file/exceptions.h"
#include "kiv/file/posix/beneath.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/posix/proxy_factory_impl.h"
#include "kiv/http/round_robin_session_factory.h"
#include "kiv/manifest/http_manifest_endpoint.h"
#include "kiv/manifest/manifest_exceptions.h"
#include "kiv/manifest/manifest_source.h"
#include "kiv/manifest/manifest_text_parser.h"
#include "kiv/manifest/standard_package_manifest.h"
#include "kiv/manifest/xml_http_package_manifest_factory.h"
#include "kiv/pipeline/manifest_statement.h"
#include "kiv/pipeline/manifest_work_support.h"
#include "kiv/pipeline/posix/installed_chunks.h"
#include "kiv/pipeline/posix/staging_ops.h"
#include "kiv/settings/engine_settings.h"
#include "kiv/transfer/transfer_status_data.h"
#include "kiv/trust/posix/file_sequence_state.h"
#include "kiv/trust/signed_statement.h"

namespace kiv {

namespace {

using namespace std::chrono_literals;

// A check that cannot go on to the files: its outcome and the line that says why.
class CheckStopped : public std::runtime_error {
 public:
  CheckStopped(CopyCheckOutcome outcome, const std::string& reason)
      : std::runtime_error(reason), outcome_(outcome) {}
  CopyCheckOutcome Outcome() const { return outcome_; }

 private:
  CopyCheckOutcome outcome_;
};

bool Cancelled(const CopyCheckRequest& request) { return request.cancel && request.cancel->load(); }

// The manifest as the files are checked against it.
struct CheckedManifest {
  std::shared_ptr<StandardPackageManifest> package;
  std::shared_ptr<const trust::Statement> statement;  // with trusted keys
};

// The package manifest from its exact bytes; describe names where they came from.
std::shared_ptr<StandardPackageManifest> ParsePackage(const std::string& bytes,
                                                      const std::string& describe) {
  try {
    std::istringstream text(bytes);
    boost::property_tree::ptree tree;
    ParseXmlManifest(text, tree);
    auto package = std::make_shared<StandardPackageManifest>();
    package->Load(tree);
    return package;
  } catch (const ManifestException& e) {
    std::string reason = describe + " is not a package manifest that can be read";
    if (*e.what()) reason += std::string(": ") + e.what();
    throw CheckStopped(CopyCheckOutcome::Refused, reason);
  }
}

// A manifest of another partner, package or version than the one asked for is not used.
void CheckNames(const PackageManifest& package, const CopyCheckRequest& request,
                const std::string& describe) {
  std::string problem;
  if (package.GetId() != request.packageId) {
    problem = "package `" + package.GetId() + "`";
  } else if (package.GetPartnerId() != request.partnerId) {
    problem = "partner `" + package.GetPartnerId() + "`";
  } else if (request.versionId != Unspecified && package.GetVersionId() != request.versionId) {
    problem = "version `" + package.GetVersionId() + "`";
  }
  if (!problem.empty()) {
    throw CheckStopped(CopyCheckOutcome::Refused,
                       describe + " is of " + problem + ", not of " +
                           PackageSubject(request.packageId, request.versionId) + " of partner `" +
                           request.partnerId + "`");
  }
}

// The whole local file, at most limit bytes; a file that cannot be read is refused.
std::string ReadLocalFile(const std::string& path, uint64_t limit, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw CheckStopped(CopyCheckOutcome::Refused,
                       what + " " + path + " cannot be read: " + std::strerror(errno));
  }
  std::string bytes;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (bytes.size() > limit) {
      throw CheckStopped(CopyCheckOutcome::Refused,
                         what + " " + path + " is larger than " + std::to_string(limit) + " bytes");
    }
  }
  if (in.bad()) {
    throw CheckStopped(CopyCheckOutcome::Refused, what + " " + path + " cannot be read");
  }
  return bytes;
}

// The statement beside a local manifest, checked as one from the host is, but offline: under the
// keys the state folder keeps, and against the highest sequence accepted without recording one.
std::shared_ptr<const trust::Statement> CheckLocalStatement(const EngineSettings& settings,
                                                            const CopyCheckRequest& request,
                                                            const PackageManifest& package,
                                                            const std::string& bytes) {
  const std::string subject = PackageSubject(request.packageId, request.versionId);
  const std::string path = request.manifestFile + ".sig";
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
    throw StatementRefusedException(subject + " has no signed statement (" + path + ")");
  }
  const std::string text =
      ReadLocalFile(path, trust::Statement::kMaxTextSize + 4096, "the signed statement");
  const SigningKeys keys = KeptSigningKeys(settings, request.partnerId);
  auto statement = std::make_shared<trust::Statement>(VerifyStatementText(text, keys, subject));
  // A local manifest is whichever one the file holds: a current version's statement is checked
  // as the current version's (unexpired, not older than the one accepted), any other as its
  // explicit version's.
  const bool current = statement->role == trust::StatementRole::CurrentVersion;
  const std::string versionId = current ? Unspecified : package.GetVersionId();
  if (std::string problem = PackageStatementProblem(*statement, package, bytes, request.partnerId,
                                                    request.packageId, versionId);
      !problem.empty()) {
    throw StatementRefusedException("the signed statement of " + subject +
                                    " does not match its manifest: " + problem);
  }
  if (current) {
    const trust::TrustState kept =
        trust::posix::FileSequenceState(settings.sequenceStateFolder).Read();
    const auto found = kept.sequences.find({request.partnerId, request.packageId});
    if (found != kept.sequences.end() && statement->sequence < found->second.sequence) {
      throw StatementRefusedException(
          subject + " goes back to sequence " + std::to_string(statement->sequence) +
          " (version `" + package.GetVersionId() + "`) after sequence " +
          std::to_string(found->second.sequence) + " was accepted: an older one is refused");
    }
  }
  return statement;
}

CheckedManifest LoadLocal(const EngineSettings& settings, const CopyCheckRequest& request) {
  const std::string describe = "the manifest file " + request.manifestFile;
  CheckedManifest result;
  const std::string bytes =
      ReadLocalFile(request.manifestFile, settings.maxManifestBytes, "the manifest file");
  result.package = ParsePackage(bytes, describe);
  CheckNames(*result.package, request, describe);
  if (!settings.trustedKeys.empty()) {
    try {
      result.statement = CheckLocalStatement(settings, request, *result.package, bytes);
    } catch (const StatementRefusedException& e) {
      throw CheckStopped(CopyCheckOutcome::Refused, e.what());
    } catch (const trust::SequenceStateException& e) {
      throw CheckStopped(CopyCheckOutcome::Refused,
                         std::string("the accepted versions cannot be read: ") + e.what());
    }
  }
  return result;
}

// Aborts the fetch in the slot once the cancel flag is set, for as long as the fetches run. An
// abort that comes before a request has started does nothing, so it is repeated until the
// fetches end.
class CancelWatch {
 public:
  CancelWatch(const std::atomic<bool>* flag, ManifestSourceSlot& slot) {
    if (!flag) return;
    thread_ = std::thread([this, flag, &slot] {
      std::unique_lock lock(mutex_);
      while (!done_) {
        if (flag->load()) slot.Abort();
        ended_.wait_for(lock, 20ms, [this] { return done_; });
      }
    });
  }
  ~CancelWatch() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard guard(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// The CheckStopped of a fetch (the manifest's, the key statement's or the statement's) that
// failed: a server that is not reached or answers with an error is Unreachable, an answer that
// must not be used (too large) is Refused.
CheckStopped FetchFailure(const std::exception_ptr& failure, const CopyCheckRequest& request,
                          const std::string& host) {
  const std::string subject = PackageSubject(request.packageId, request.versionId);
  // The wording a download's failures use, so both name the host and the package alike.
  const WorkStatus status = ManifestExceptionStatus(failure, subject, host);
  std::string reason;
  if (auto data = std::dynamic_pointer_cast<TransferStatusData>(status.data)) {
    reason = data->GetReason();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const ManifestAbortedException&) {
    if (Cancelled(request))
      return CheckStopped(CopyCheckOutcome::Cancelled, "the check was cancelled");
    return CheckStopped(
        CopyCheckOutcome::Unreachable,
        "the fetch of " + subject + " from the manifest host " + host + " was aborted");
  } catch (const ManifestParseException&) {
    return CheckStopped(CopyCheckOutcome::Refused, reason);
  } catch (const ManifestException&) {
    return CheckStopped(CopyCheckOutcome::Unreachable, reason);
  } catch (const std::exception& e) {
    return CheckStopped(
        CopyCheckOutcome::Unreachable,
        subject + " could not be fetched from the manifest host " + host + ": " + e.what());
  }
}

CheckedManifest FetchFromHost(const EngineSettings& settings, const CopyCheckRequest& request) {
  const std::string& host = settings.manifestHost;
  // The same HTTP stack as a transfer's: the system proxy, the CA file, https kept on redirects.
  http::posix::ProxyFactoryImpl proxyFactory(
      http::posix::ProxyTimeouts{settings.proxyResolveTimeout, settings.proxyConnectTimeout,
                                 settings.proxySendTimeout, settings.proxyReceiveTimeout});
  http::CurlRequestFactory requestFactory(&proxyFactory, settings.caFile);
  HttpManifestEndpoint endpoint;
  endpoint.address = host;
  endpoint.requestFactory = &requestFactory;
  endpoint.connectTimeout = settings.manifestConnectTimeout;
  endpoint.timeout = settings.manifestTimeout;
  endpoint.maxBytes = settings.maxManifestBytes;
  XmlHttpPackageManifestFactory factory(endpoint);
  const std::string locator = request.versionId == Unspecified
                                  ? request.packageId
                                  : request.packageId + "/" + request.versionId;
  std::string url;
  try {
    url = factory.GetUrl(locator);
  } catch (const ManifestLocatorException&) {
    throw CheckStopped(CopyCheckOutcome::Unreachable,
                       "no manifest URL can be made from the manifest host \"" + host + "\"");
  }
  const std::shared_ptr<http::Session> session = http::RoundRobinSessionFactory().Create();
  ManifestSourceSlot slot;
  slot.StartBudget(settings.manifestFetchBudgetSeconds);
  CancelWatch watch(request.cancel, slot);
  CheckedManifest result;
  std::string bytes;
  try {
    if (Cancelled(request)) throw ManifestAbortedException();
    const std::shared_ptr<ManifestSource> source = factory.CreateSource(locator, session);
    std::stringstream text;
    {
      ManifestSourceSlotGuard guard(slot, source);
      source->Fetch(locator, text);
    }
    bytes = text.str();
  } catch (...) {
    // Whatever the fetch threw goes on as its failure, the exception kept in it.
    throw FetchFailure(std::current_exception(), request, host);
  }
  const std::string describe = "the manifest " + url;
  result.package = ParsePackage(bytes, describe);
  CheckNames(*result.package, request, describe);
  if (settings.trustedKeys.empty()) return result;
  try {
    result.statement = std::make_shared<trust::Statement>(CheckPackageStatement(
        endpoint, url, session, slot, settings, request.partnerId, request.packageId,
        request.versionId, *result.package, bytes, [&request] { return Cancelled(request); }));
  } catch (const StatementRefusedException& e) {
    throw CheckStopped(CopyCheckOutcome::Refused, e.what());
  } catch (const trust::SequenceStateException& e) {
    throw CheckStopped(
        CopyCheckOutcome::Refused,
        std::string("the accepted versions cannot be read or recorded: ") + e.what());
  } catch (...) {
    // Whatever the fetch threw goes on as its failure, the exception kept in it.
    throw FetchFailure(std::current_exception(), request, host);
  }
  return result;
}

// The signed SHA-256 of every chunk of the file at path; null without a statement. The statement
// was checked to cover every file chunk for chunk.
const std::vector<trust::Sha256Digest>* DigestsOf(const trust::Statement* statement,
                                                  const std::string& path) {
  if (!statement) return nullptr;
  for (const trust::FileDigests& file : statement->files) {
    if (file.path == path) return &file.chunks;
  }
  throw std::logic_error("the checked statement does not cover " + path);
}

// Reads the copy and judges every file of the manifest.
class FileChecker {
 public:
  FileChecker(const CopyCheckRequest& request, const CheckedManifest& manifest,
              CopyCheckResult& result)
      : request_(request), manifest_(manifest), result_(result) {}

  // False when cancelled.
  bool Run();

 private:
  // The finding of one file, or none when it is intact; false in cancelled when the read of it
  // was cancelled.
  std::optional<CopyFileFinding> Check(int destFd, const FileManifest& file, bool& cancelled);
  // Reads the regular file and fills the finding's size and chunks; false when cancelled.
  bool ReadChunks(int fd, const FileManifest& file, CopyFileFinding& finding);
  void Progress() {
    if (request_.progress) request_.progress(dealt_, result_.summary.totalBytes);
  }

  const CopyCheckRequest& request_;
  const CheckedManifest& manifest_;
  CopyCheckResult& result_;
  uint64_t dealt_ = 0;
};

bool FileChecker::Run() {
  CopyCheckSummary& summary = result_.summary;
  summary.totalBytes = manifest_.package->GetTotalSize();
  Progress();
  // A destination that cannot be opened holds none of the files.
  file::posix::UniqueFd dest;
  std::string destProblem;
  try {
    dest = file::posix::OpenFolder(request_.destination);
  } catch (const file::Exception& e) {
    destProblem = e.Detail().empty() ? e.what() : e.Detail();
  }
  for (const auto& file : manifest_.package->GetFiles()) {
    if (Cancelled(request_)) return false;
    const uint64_t before = dealt_;
    std::optional<CopyFileFinding> finding;
    if (!dest.Valid()) {
      finding.emplace();
      finding->path = file->GetPath();
      finding->expectedSize = file->GetSize();
    } else {
      bool cancelled = false;
      finding = Check(dest.Get(), *file, cancelled);
      if (cancelled) return false;
    }
    ++summary.filesChecked;
    if (!finding) {
      ++summary.intact;
    } else {
      switch (finding->problem) {
        case CopyFileProblem::Missing:
        case CopyFileProblem::Folder:
        case CopyFileProblem::NotRegularFile:
          ++summary.missing;
          break;
        case CopyFileProblem::WrongSize:
        case CopyFileProblem::Damaged:
        case CopyFileProblem::Unreadable:
          ++summary.damaged;
          break;
      }
      result_.findings.push_back(std::move(*finding));
    }
    // What the file did not reach (a short or missing file) is dealt with all the same.
    dealt_ = before + file->GetSize();
    Progress();
  }
  if (!dest.Valid() && !manifest_.package->GetFiles().empty()) {
    result_.reason =
        "the destination " + request_.destination + " cannot be opened: " + destProblem;
  }
  return true;
}

std::optional<CopyFileFinding> FileChecker::Check(int destFd, const FileManifest& file,
                                                  bool& cancelled) {
  CopyFileFinding finding;
  finding.path = file.GetPath();
  finding.expectedSize = file.GetSize();
  try {
    const posix::EntryProbe probe = posix::Probe(destFd, file.GetPath());
    switch (probe.kind) {
      case posix::EntryKind::Missing:
        finding.problem = CopyFileProblem::Missing;
        return finding;
      case posix::EntryKind::Folder:
        finding.problem = CopyFileProblem::Folder;
        return finding;
      case posix::EntryKind::Other:
        finding.problem = CopyFileProblem::NotRegularFile;
        return finding;
      case posix::EntryKind::File:
        break;
    }
    const file::posix::UniqueFd fd = posix::OpenInstalled(destFd, file.GetPath());
    if (!fd.Valid()) {
      finding.problem = CopyFileProblem::Unreadable;
      finding.detail = "it cannot be opened for reading";
      return finding;
    }
    if (!ReadChunks(fd.Get(), file, finding)) {
      cancelled = true;
      return std::nullopt;
    }
  } catch (const file::Exception& e) {
    finding.problem = CopyFileProblem::Unreadable;
    finding.detail = e.Detail().empty() ? e.what() : e.Detail();
    finding.badChunks.clear();
    finding.badChunkCount = 0;
    return finding;
  }
  if (finding.actualSize != finding.expectedSize) {
    finding.problem = CopyFileProblem::WrongSize;
    return finding;
  }
  if (finding.badChunkCount != 0) {
    finding.problem = CopyFileProblem::Damaged;
    return finding;
  }
  return std::nullopt;
}

bool FileChecker::ReadChunks(int fd, const FileManifest& file, CopyFileFinding& finding) {
  struct stat status = {};
  if (fstat(fd, &status) != 0) {
    throw file::UnknownException("stat " + file.GetPath() + ": " + std::strerror(errno));
  }
  finding.actualSize = static_cast<uint64_t>(status.st_size);
  bool cancelled = false;
  const std::vector<bool> good =
      posix::VerifyInstalledChunks(fd, file, DigestsOf(manifest_.statement.get(), file.GetPath()),
                                   [this, &cancelled](uint64_t length) {
                                     result_.summary.bytesChecked += length;
                                     dealt_ += length;
                                     Progress();
                                     cancelled = Cancelled(request_);
                                     return !cancelled;
                                   });
  if (cancelled) return false;
  const uint64_t chunkSize = file.GetChunkSize();
  for (size_t i = 0; i < good.size(); ++i) {
    if (good[i]) continue;
    ++finding.badChunkCount;
    if (request_.chunks) {
      const uint64_t begin = i * chunkSize;
      finding.badChunks.push_back({begin, std::min(begin + chunkSize, file.GetSize())});
    }
  }
  return true;
}

// "7 files checked: 2 damaged, 1 missing".
std::string DamageLine(const CopyCheckSummary& summary) {
  return std::to_string(summary.filesChecked) + (summary.filesChecked == 1 ? " file" : " files") +
         " checked: " + std::to_string(summary.damaged) + " damaged, " +
         std::to_string(summary.missing) + " missing";
}

}  // namespace

CopyCheckResult CheckCopy(const EngineSettings& settings, const CopyCheckRequest& request) {
  CopyCheckResult result;
  try {
    const CheckedManifest manifest = request.manifestFile.empty() ? FetchFromHost(settings, request)
                                                                  : LoadLocal(settings, request);
    result.versionId = manifest.package->GetVersionId();
    FileChecker checker(request, manifest, result);
    if (!checker.Run()) {
      result.outcome = CopyCheckOutcome::Cancelled;
      result.reason = "the check was cancelled";
      return result;
    }
    if (result.findings.empty()) {
      result.outcome = CopyCheckOutcome::Intact;
      return result;
    }
    result.outcome = CopyCheckOutcome::Damaged;
    // A destination that could not be opened says so; otherwise the counts.
    if (result.reason.empty()) result.reason = DamageLine(result.summary);
  } catch (const CheckStopped& e) {
    result.outcome = e.Outcome();
    result.reason = e.what();
  }
  return result;
}

}  // namespace kiv
