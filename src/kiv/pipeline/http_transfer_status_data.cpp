// The detail of one chunk request: its node, its outcome and the error it stands for.
#include "kiv/pipeline/http_transfer_status_data.h"

#include <boost/property_tree/ptree.hpp>

namespace kiv {

// Cancelled counts as no error, just as Success does. Superseded, where another node took the
// chunk over, counts as a network error. Idle, Running and any unlisted value mean the request
// never reached an outcome, so they map to InternalError.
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

// httpResult is the numeric value of the request state, not its name.
void HttpTransferStatusData::Describe(boost::property_tree::ptree& tree) const {
  tree.put("hostname", hostname_);
  tree.put("ip", result_.ip);
  tree.put("httpResult", static_cast<int>(result_.state));
  tree.put("httpResponseCode", result_.httpResponseCode);
  tree.put("bytesWritten", result_.bytesWritten);
  tree.put("errorDetails", result_.errorDetails);
  tree.put("requestTimeMs", result_.requestTimeMs);
}

// A reason set on the status wins. Otherwise one is built from the state: hostname "n1" with
// HttpServerError and code 503 gives "node n1: it answered with HTTP status 503", followed by "
// (details)" when errorDetails is not empty.
std::string HttpTransferStatusData::GetReason() const {
  if (std::string given = TransferStatusData::GetReason(); !given.empty()) return given;
  using http::State;
  const std::string code = std::to_string(result_.httpResponseCode);
  std::string what;
  switch (result_.state) {
    case State::Success:
    case State::Cancelled:
    case State::Idle:
    case State::Running:
      // These states describe no failure, so the reason is empty.
      return std::string();
    case State::BadUrl:
      what = "its address cannot be used";
      break;
    case State::ResolveFailed:
      what = "its name could not be resolved";
      break;
    case State::ConnectFailed:
      what = "no connection could be made";
      break;
    case State::HttpClientError:
    case State::HttpServerError:
      what = "it answered with HTTP status " + code;
      break;
    case State::ConnectionReset:
      what = "the connection broke off";
      break;
    case State::WriteFailed:
      what = "what it sent could not be stored";
      break;
    case State::DataMismatch:
      what = "it sent something other than what was asked for";
      break;
    case State::Timeout:
      what = "it did not answer in time";
      break;
    case State::OutOfMemory:
      what = "memory ran out";
      break;
    case State::Superseded:
      what = "it was too slow, and another node took over";
      break;
    case State::OtherError:
      what = "the request failed";
      break;
  }
  // The node is named by its hostname, or by its IP when no hostname was recorded.
  std::string reason = "node " + (hostname_.empty() ? result_.ip : hostname_) + ": " + what;
  if (!result_.errorDetails.empty()) reason += " (" + result_.errorDetails + ")";
  return reason;
}

// The fields after "error" are the numeric values of the transfer error and of the request state,
// then the details. A result with no error gives an empty string.
std::string HttpTransferStatusData::ToString() const {
  const TransferError error = ToTransferError();
  if (error == TransferError::None) return std::string();
  return "error|" + std::to_string(static_cast<int>(error)) + "|" +
         std::to_string(static_cast<int>(result_.state)) + "|" + result_.errorDetails;
}

}  // namespace kiv
