// Construction and destruction order of the engine's components.
#include "kiv/engine/engine_container.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <climits>
#include <exception>
#include <random>
#include <typeinfo>

#include "kiv/analytics/json_form.h"
#include "kiv/analytics/json_http_analytics_manager.h"
#include "kiv/analytics/null_analytics_manager.h"
#include "kiv/file/posix/filesystem_impl.h"
#include "kiv/http/curl_request_factory.h"
#include "kiv/http/posix/proxy_factory_impl.h"
#include "kiv/http/round_robin_session_factory.h"
#include "kiv/log/json_work_log_manager.h"
#include "kiv/manifest/http_manifest_endpoint.h"
#include "kiv/manifest/json_http_geolocation_manifest_factory.h"
#include "kiv/manifest/xml_http_node_list_manifest_factory.h"
#include "kiv/manifest/xml_http_package_manifest_factory.h"
#include "kiv/optimizer/node_statistics.h"
#include "kiv/optimizer/transfer_optimizer_factory.h"
#include "kiv/pipeline/transfer_package_workflow_factory.h"
#include "kiv/pipeline/verify_transfer_workflow_factory.h"
#include "kiv/transfer/manifest_store.h"
#include "kiv/transfer/standard_transfer_factory.h"
#include "kiv/transfer/stored_record_cleanup.h"
#include "kiv/transfer/stored_transfer_factory.h"
#include "kiv/transfer/temp_file_transfer_manager.h"
#include "kiv/transfer/transfer_manifest.h"
#include "kiv/work/asio_work_manager.h"

namespace kiv {

namespace {

HttpManifestEndpoint ManifestEndpoint(const std::string& address,
                                      http::RequestFactory* requestFactory, int32_t connectTimeout,
                                      int32_t timeout, uint64_t maxBytes) {
  HttpManifestEndpoint endpoint;
  endpoint.address = address;
  endpoint.requestFactory = requestFactory;
  endpoint.connectTimeout = connectTimeout;
  endpoint.timeout = timeout;
  endpoint.maxBytes = maxBytes;
  return endpoint;
}

// A task that escapes a pool's work framework is a fault of the engine; the pool has already said
// so on standard error, and the work log keeps it beside the run's other events.
AsioWorkManager::ExceptionReport ReportToLog(LogManager* log, const char* pool) {
  return [log, pool](std::exception_ptr exception) {
    boost::property_tree::ptree tree;
    tree.put("name", std::string("UncaughtTaskException"));
    tree.put("pool", pool);
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& e) {
      tree.put("type", typeid(e).name());
      tree.put("what", e.what());
    } catch (...) {
      // Not a std::exception: there is no type or text to give.
      tree.put("what", std::string("unknown exception"));
    }
    log->WriteLine(LogManager::kFailedCompletion | LogManager::kImportant, ToJson(tree));
  };
}

// Journals and sidecars that lost their record long ago (a run that died before writing it, a
// record removed by hand) would stay forever, as nothing lists them; they go when an engine
// starts, each noted in the work log, as is a file that could not go.
void SweepRecordsFolder(file::Filesystem& filesystem, const std::string& transfersFolder,
                        LogManager& log) {
  const std::filesystem::path root = filesystem.TempFolder();
  if (root.empty()) return;
  const OrphanSweep sweep = RemoveOrphanedCompanions(file::Filesystem::Join(root, transfersFolder));
  for (const auto& path : sweep.removed) {
    boost::property_tree::ptree tree;
    tree.put("name", std::string("OrphanedRecordFileRemoved"));
    tree.put("path", path.string());
    log.WriteLine(LogManager::kImportant, ToJson(tree));
  }
  for (const auto& failure : sweep.failures) {
    boost::property_tree::ptree tree;
    tree.put("name", std::string("OrphanedRecordFileNotRemoved"));
    tree.put("what", failure);
    log.WriteLine(LogManager::kFailedCompletion | LogManager::kImportant, ToJson(tree));
  }
}

}  // namespace

// Declaration order is construction order; C++ destroys members in the reverse order, which is
// the teardown order the engine needs: behaviours, transfer pool, control pool (which runs what
// it has queued), log and analytics managers (which drain), then everything else.
// A chunk request holds a pool thread and a running-work slot for its whole life, so the pool,
// the workflow and each file's chunk works get requestsInFlight of them beside the ones the
// settings give for the works that compute.
EngineSettings WithRequestSlots(EngineSettings s) {
  const int64_t slots = std::max(s.requestsInFlight, 0);
  const auto widen = [slots](int32_t& value) {
    value = static_cast<int32_t>(std::min<int64_t>(int64_t{value} + slots, INT32_MAX));
  };
  widen(s.transferThreads);
  widen(s.maxRunningWorks);
  widen(s.parallelCapacity);
  return s;
}

struct EngineContainer::Members {
  Members(const EngineSettings& settings, std::optional<uint32_t> optimizerSeed)
      : Members(WithRequestSlots(settings), settings, optimizerSeed) {}
  // s: the settings with the request slots added; the chooser takes them as given (its time-outs
  // share the base speeds among requestsInFlight requests, not among pool threads).
  Members(const EngineSettings& s, const EngineSettings& given,
          std::optional<uint32_t> optimizerSeed)
      : proxyFactory(http::posix::ProxyTimeouts{s.proxyResolveTimeout, s.proxyConnectTimeout,
                                                s.proxySendTimeout, s.proxyReceiveTimeout}),
        requestFactory(&proxyFactory, s.caFile),
        packageManifestFactory(ManifestEndpoint(s.manifestHost, &requestFactory,
                                                s.manifestConnectTimeout, s.manifestTimeout,
                                                s.maxManifestBytes)),
        nodeListManifestFactory(
            ManifestEndpoint(s.manifestHost, &requestFactory, s.manifestConnectTimeout,
                             s.manifestTimeout, s.maxManifestBytes),
            std::make_shared<StandardNodeStatisticsMaker>()),
        geolocationManifestFactory(ManifestEndpoint(s.geolocationUrl, &requestFactory,
                                                    s.geolocationConnectTimeout,
                                                    s.geolocationTimeout, s.maxManifestBytes)),
        manifestStore(s.transfersFolder, &filesystem),
        storedTransferFactory(&manifestStore, &packageWorkflowFactory),
        standardTransferFactory(&verifyWorkflowFactory),
        transferManager(&manifestStore),
        optimizer(MakeTransferOptimizer(given, optimizerSeed ? *optimizerSeed : std::random_device{}())),
        analyticsManager(&requestFactory, &sessionFactory, s),
        logManager(s.logLevel, s.logsFolder, &filesystem,
                   WorkLogLimits{s.logRunsKept, s.logBytesKept}),
        controlWorkManager(static_cast<uint32_t>(s.controlThreads), true),
        transferWorkManager(static_cast<uint32_t>(s.transferThreads), false),
        behavior(MakeBehavior(s, &storedTransferFactory, &analyticsManager)),
        alternativeBehavior(MakeBehavior(s, &standardTransferFactory, &nullAnalyticsManager)) {}

  TransferBehavior MakeBehavior(const EngineSettings& s, TransferFactory* transferFactory,
                                AnalyticsManager* analytics) {
    TransferBehavior b;
    b.settings = s;
    b.sessionFactory = &sessionFactory;
    b.requestFactory = &requestFactory;
    b.filesystem = &filesystem;
    b.packageManifestFactory = &packageManifestFactory;
    b.nodeListManifestFactory = &nodeListManifestFactory;
    b.geolocationManifestFactory = &geolocationManifestFactory;
    b.transferFactory = transferFactory;
    b.optimizer = optimizer.get();
    b.analyticsManager = analytics;
    b.logManager = &logManager;
    b.controlWorkManager = &controlWorkManager;
    b.transferWorkManager = &transferWorkManager;
    return b;
  }

  http::RoundRobinSessionFactory sessionFactory;
  http::posix::ProxyFactoryImpl proxyFactory;
  http::CurlRequestFactory requestFactory;
  file::posix::FilesystemImpl filesystem;
  XmlHttpPackageManifestFactory packageManifestFactory;
  XmlHttpNodeListManifestFactory nodeListManifestFactory;
  JsonHttpGeolocationManifestFactory geolocationManifestFactory;
  TransferPackageWorkflowFactory packageWorkflowFactory;
  VerifyTransferWorkflowFactory verifyWorkflowFactory;
  JsonTempFileManifestStore<TransferManifest> manifestStore;
  StoredTransferFactory storedTransferFactory;
  StandardTransferFactory standardTransferFactory;
  TempFileTransferManager transferManager;
  std::unique_ptr<TransferOptimizer> optimizer;
  JsonHttpAnalyticsManager analyticsManager;
  NullAnalyticsManager nullAnalyticsManager;
  JsonWorkLogManager logManager;
  AsioWorkManager controlWorkManager;
  AsioWorkManager transferWorkManager;
  TransferBehavior behavior;
  TransferBehavior alternativeBehavior;
};

EngineContainer::EngineContainer(const EngineSettings& settings)
    : EngineContainer(settings, std::nullopt) {}

EngineContainer::EngineContainer(const EngineSettings& settings,
                                 std::optional<uint32_t> optimizerSeed)
    : members_(std::make_unique<Members>(settings, optimizerSeed)) {
  members_->controlWorkManager.SetExceptionReport(ReportToLog(&members_->logManager, "control"));
  members_->transferWorkManager.SetExceptionReport(ReportToLog(&members_->logManager, "transfer"));
  SweepRecordsFolder(members_->filesystem, settings.transfersFolder, members_->logManager);
}

EngineContainer::~EngineContainer() {
  // Live transfers stop their work while every component they use still exists.
  members_->transferManager.Shutdown();
  members_.reset();
}

TransferManager& EngineContainer::GetTransferManager() { return members_->transferManager; }

ManifestStore<TransferManifest>& EngineContainer::GetRecordStore() {
  return members_->manifestStore;
}

const TransferBehavior& EngineContainer::GetBehavior() const { return members_->behavior; }

const TransferBehavior& EngineContainer::GetAlternativeBehavior() const {
  return members_->alternativeBehavior;
}

}  // namespace kiv
