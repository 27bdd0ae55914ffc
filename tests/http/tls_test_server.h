// A small https server on 127.0.0.1 for tests: a throwaway self-signed certificate for the
// subjectAltName it is given, written as PEM so that a test can name it as the CA file, and an
// answer of "hello" to every request whose handshake succeeds (or a redirect, for the paths
// given one).
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct ssl_ctx_st;

namespace kiv::test {

class TlsTestServer {
 public:
  // subjectAltName as OpenSSL writes it: "IP:127.0.0.1", "DNS:other.example". The certificate
  // goes to certificateFile.
  TlsTestServer(const std::string& subjectAltName, const std::filesystem::path& certificateFile);
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;
  ~TlsTestServer();

  // "https://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  // Requests answered so far (handshakes that succeeded and sent a request).
  int Answered() const { return answered_; }
  // Requests for path (without query) are answered "302 Found" with this Location from now on.
  void Redirect(const std::string& path, const std::string& location);

 private:
  void Serve();
  // The answer to a request whose head is given.
  std::string Answer(const std::string& head);

  ssl_ctx_st* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> answered_{0};
  std::mutex mutex_;
  std::map<std::string, std::string> redirects_;
  std::thread thread_;
};

}  // namespace kiv::test
