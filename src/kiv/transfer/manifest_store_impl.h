// The untyped back end of a record store: a manifest source and sink in one object.
#pragma once

#include "kiv/manifest/manifest_source.h"
#include "kiv/transfer/manifest_sink.h"

namespace kiv {

class ManifestStoreImpl : public ManifestSource, public ManifestSink {
 public:
  ManifestStoreImpl() = default;
  ManifestStoreImpl(const ManifestStoreImpl&) = delete;
  ManifestStoreImpl& operator=(const ManifestStoreImpl&) = delete;
};

}  // namespace kiv
