// The bundle every transfer receives and copies: the engine settings and plain pointers to the
// engine's components, which the container owns and which outlive every transfer.
#pragma once

#include "kiv/settings/engine_settings.h"

namespace kiv::file {
class Filesystem;
}  // namespace kiv::file

namespace kiv::http {
class RequestFactory;
class SessionFactory;
}  // namespace kiv::http

namespace kiv {

class AnalyticsManager;
class GeolocationManifestFactory;
class NodeListManifestFactory;
class PackageManifestFactory;
class TransferFactory;
class TransferOptimizer;
class WorkLogManager;
class WorkManager;

class TransferBehavior {
 public:
  TransferBehavior() = default;
  TransferBehavior(const TransferBehavior&) = default;
  TransferBehavior& operator=(const TransferBehavior&) = default;
  virtual ~TransferBehavior() = default;

  EngineSettings settings;
  // The twelve components, in this order; none is owned.
  http::SessionFactory* sessionFactory = nullptr;
  http::RequestFactory* requestFactory = nullptr;
  file::Filesystem* filesystem = nullptr;
  PackageManifestFactory* packageManifestFactory = nullptr;
  NodeListManifestFactory* nodeListManifestFactory = nullptr;
  GeolocationManifestFactory* geolocationManifestFactory = nullptr;
  TransferFactory* transferFactory = nullptr;
  TransferOptimizer* optimizer = nullptr;
  AnalyticsManager* analyticsManager = nullptr;
  WorkLogManager* logManager = nullptr;
  // Releases workflows and deletes files off the callers' threads.
  WorkManager* controlWorkManager = nullptr;
  // Runs every simple work of every transfer.
  WorkManager* transferWorkManager = nullptr;
};

}  // namespace kiv
