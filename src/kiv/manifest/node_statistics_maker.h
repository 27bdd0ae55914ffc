// What a node manifest needs of the request statistics it carries. The statistics are the
// optimizer's, which builds on the manifests: here they are known by name only, together with the
// record a node writes them through and a maker of fresh ones for each node a node list reads.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "kiv/manifest/output_manifest.h"

namespace kiv {

class NodeStatistics;

// A node's statistics and the same object seen as the output record of their members. Made from
// the statistics where their class is known, so the manifests never need it.
class NodeStatisticsHandle {
 public:
  // Both implicit, so that statistics (or nullptr, none) pass wherever a handle is taken.
  NodeStatisticsHandle() = default;
  NodeStatisticsHandle(std::nullptr_t) {}
  template <class Statistics>
  NodeStatisticsHandle(std::shared_ptr<Statistics> statistics)
      : record_(statistics.get()), statistics_(std::move(statistics)) {}

  const std::shared_ptr<NodeStatistics>& Get() const { return statistics_; }
  // Null when there are no statistics.
  const OutputManifest* Record() const { return record_; }

 private:
  const OutputManifest* record_ = nullptr;
  std::shared_ptr<NodeStatistics> statistics_;
};

// Makes the statistics of a node that a node list has just read.
class NodeStatisticsMaker {
 public:
  virtual ~NodeStatisticsMaker() = default;

  // Fresh, zeroed statistics, one object per call.
  virtual NodeStatisticsHandle Make() const = 0;
};

}  // namespace kiv
