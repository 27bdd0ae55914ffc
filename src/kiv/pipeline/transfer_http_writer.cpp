// Writing a chunk's body through its view and counting it into the progress as it arrives.
#include "kiv/pipeline/transfer_http_writer.h"

#include "kiv/file/memory_mapped_data.h"
#include "kiv/pipeline/transfer_shared_map_data.h"

namespace kiv {

TransferHttpWriter::TransferHttpWriter(std::shared_ptr<TransferSharedMapData> chunk)
    : BoundedDataWriter(chunk->GetView()), chunk_(std::move(chunk)) {}

http::RequestResult TransferHttpWriter::Write(const void* data, uint64_t size) {
  if (!data_) return http::RequestResult(http::State::WriteFailed, 0);
  http::RequestResult result = BoundedDataWriter::Write(data, size);
  chunk_->Credit(result.bytesWritten);
  return result;
}

}  // namespace kiv
