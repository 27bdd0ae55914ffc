#include "kiv/pipeline/http_transfer_status_data.h"

#include <boost/property_tree/ptree.hpp>

namespace kiv {

TransferError HttpTransferStatusData::ErrorForState(http::State state) {
  using http::State;
  switch (state) {
    case State::Success:
    case State::Cancelled:
      return TransferError::None;
    case State::BadUrl:
    case State::OtherError:
      return TransferError::RequestError;
    case State::ResolveFailed:
    case State::ConnectFailed:
    case State::HttpServerError:
    case State::ConnectionReset:
    case State::Timeout:
    case State::Superseded:
      return TransferError::NetworkError;
    case State::HttpClientError:
    case State::DataMismatch:
      return TransferError::ContentError;
    case State::WriteFailed:
      return TransferError::WriteError;
    case State::OutOfMemory:
      return TransferError::OutOfMemory;
    case State::Idle:
    case State::Running:
    default:
      return TransferError::InternalError;
  }
}

TransferError HttpTransferStatusData::ToTransferError() const {
  return ErrorForState(result_.state);
}

void HttpTransferStatusData::Describe(boost::property_tree::ptree& tree) const {
  tree.put("hostname", hostname_);
  tree.put("ip", result_.ip);
  tree.put("httpResult", static_cast<int>(result_.state));
  tree.put("httpResponseCode", result_.httpResponseCode);
  tree.put("bytesWritten", result_.bytesWritten);
  tree.put("errorDetails", result_.errorDetails);
  tree.put("requestTimeMs", result_.requestTimeMs);
}

std::string HttpTransferStatusData::ToString() const {
  const TransferError error = ToTransferError();
  if (error == TransferError::None) return std::string();
  return "error|" + std::to_string(static_cast<int>(error)) + "|" +
         std::to_string(static_cast<int>(result_.state)) + "|" + result_.errorDetails;
}

}  // namespace kiv
