// Writes a chunk request's body to the chunk's place in the file through its view as it arrives
// and counts every stored block into the transfer's progress, so progress moves while a chunk
// arrives.
#pragma once

#include <memory>

#include "kiv/http/bounded_data_writer.h"

namespace kiv {

class TransferSharedMapData;

class TransferHttpWriter : public http::BoundedDataWriter {
 public:
  // Writes into the chunk's current view.
  explicit TransferHttpWriter(std::shared_ptr<TransferSharedMapData> chunk);

  http::RequestResult Write(const void* data, uint64_t size) override;

 private:
  const std::shared_ptr<TransferSharedMapData> chunk_;
};

}  // namespace kiv
