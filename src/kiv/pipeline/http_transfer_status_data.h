// The detail of one chunk request: the node that served it and the request's outcome, which
// decides the transfer error the attempt stands for.
#pragma once

#include <string>

#include "kiv/http/request.h"
#include "kiv/transfer/transfer_status_data.h"

namespace kiv {

class HttpTransferStatusData : public TransferStatusData {
 public:
  HttpTransferStatusData(std::string hostname, http::RequestResult result)
      : hostname_(std::move(hostname)), result_(std::move(result)) {}

  // By the request's state (None for Success and Cancelled).
  TransferError ToTransferError() const override;
  // "hostname", "ip", "httpResult", "httpResponseCode", "bytesWritten", "errorDetails",
  // "requestTimeMs".
  void Describe(boost::property_tree::ptree& tree) const override;
  // error|<transfer error>|<state>|<errorDetails>, or empty when there is no error.
  std::string ToString() const override;
  // The reason given, else what went wrong with which node in words: "node n1.example: the
  // connection was refused (...)", so that a failure names the node.
  std::string GetReason() const override;

  const std::string& GetHostname() const { return hostname_; }
  const http::RequestResult& GetResult() const { return result_; }

  // The transfer error a request state stands for.
  static TransferError ErrorForState(http::State state);

 private:
  const std::string hostname_;
  const http::RequestResult result_;
};

}  // namespace kiv
