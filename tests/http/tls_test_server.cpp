// The https test server: a throwaway certificate and an answer to each handshake.
#include "http/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace kiv::test {
namespace {

// Turns each failing OpenSSL or socket step into an exception naming that step, so construction
// stops at the first failure.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TlsTestServer: ") + what);
}

// A unique_ptr whose deleter is the free function carried in the type, with no per-object state;
// unique_ptr calls it only for a non-null pointer.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

// The certificate is both issuer and subject in the context, as a self-signed certificate needs.
// X509_add_ext stores a copy, so the local extension is freed on return.
void AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  Check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

}  // namespace

TlsTestServer::TlsTestServer(const std::string& subjectAltName,
                             const std::filesystem::path& certificateFile) {
  // The same P-256 key goes into the certificate and signs it, making the certificate self-signed.
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  Owned<X509, X509_free> certificate(X509_new());
  // Version field 2 means X.509 v3, which the extensions added below require.
  Check(certificate && X509_set_version(certificate.get(), 2) == 1, "certificate");
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(::getpid()));
  // Valid from one hour ago until one day ahead, so a client clock slightly behind does not find
  // it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("kiv test"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key.get());
  // CA:TRUE lets a client load this same certificate as its trusted CA file and verify the server
  // against it.
  AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate.get(), NID_subject_alt_name, subjectAltName.c_str());
  Check(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "signature");
  {
    // The inner scope closes the file here, so the complete PEM is on disk before the server
    // thread starts.
    Owned<BIO, BIO_free_all> file(BIO_new_file(certificateFile.c_str(), "w"));
    Check(file && PEM_write_bio_X509(file.get(), certificate.get()) == 1, "certificate file");
  }

  context_ = SSL_CTX_new(TLS_server_method());
  Check(context_ != nullptr && SSL_CTX_use_certificate(context_, certificate.get()) == 1 &&
            SSL_CTX_use_PrivateKey(context_, key.get()) == 1,
        "context");

  // The zeroed address has port 0, so the system picks a free port, and getsockname writes the
  // chosen one back into address.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  Check(listener_ >= 0 &&
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 8) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
        "listener");
  port_ = ntohs(address.sin_port);
  // OpenSSL writes with write(2): a client gone before the answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  // The serving thread starts last, after context_ and listener_ are ready.
  thread_ = std::thread([this] { Serve(); });
}

// stopping_ ends the loop within one 50 ms poll. The join comes before closing the listener and
// freeing the context, since Serve uses both.
TlsTestServer::~TlsTestServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  SSL_CTX_free(context_);
}

std::string TlsTestServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsTestServer::Redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(mutex_);
  redirects_[path] = location;
}

std::string TlsTestServer::Answer(const std::string& head) {
  // "GET /path?query HTTP/1.1"
  const size_t start = head.find(' ');
  // For "GET /r?x=1 HTTP/1.1" start is 3 and end is 6, giving path "/r". A head without spaces
  // gives an empty path.
  const size_t end = start == std::string::npos ? start : head.find_first_of(" ?", start + 1);
  const std::string path =
      end == std::string::npos ? std::string() : head.substr(start + 1, end - start - 1);
  // Redirect runs on the caller's thread while Answer runs on the serving thread, so both take
  // mutex_.
  std::lock_guard lock(mutex_);
  if (const auto redirect = redirects_.find(path); redirect != redirects_.end()) {
    return "HTTP/1.1 302 Found\r\nLocation: " + redirect->second +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  // Content-Length 5 matches "hello"; Connection: close matches closing each connection after one
  // answer.
  return "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
}

void TlsTestServer::Serve() {
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    // A timeout or poll error just loops, so stopping_ is rechecked at least every 50 ms.
    if (::poll(&ready, 1, 50) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Every wait on a client is bounded.
    timeval limit{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, connection);
    // A client that refuses the certificate ends the handshake here.
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[4096];
      // Reads only until the blank line that ends the head; any body is left unread.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      // A client that closed or timed out before a full head gets no answer and is not counted.
      if (request.find("\r\n\r\n") != std::string::npos) {
        const std::string answer = Answer(request);
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        ++answered_;
      }
      SSL_shutdown(ssl);
    }
    // Empties this thread's OpenSSL error queue, so a failed handshake leaves nothing behind for
    // the next connection.
    ERR_clear_error();
    SSL_free(ssl);
    ::close(connection);
  }
}

}  // namespace kiv::test
