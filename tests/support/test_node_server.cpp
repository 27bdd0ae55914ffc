// The test download node: files, byte ranges, recorded requests, faults and a forward proxy.
#include "support/test_node_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace kiv::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Largest request body (POST) the server reads; larger requests end the connection.
constexpr uint64_t kMaxRequestBody = 64ull << 20;
// Body slice size when no rate is set, and also the size of the filler sent past the end of a
// body.
constexpr size_t kSlice = size_t{64} * 1024;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a percent followed by two hex digits is decoded, so "a%20b" gives "a b" while "%zz"
    // stays as it is; decoded bytes may be "/" or NUL, which SafePath checks afterwards.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The path part of a target: origin-form or absolute-form, without query or fragment.
std::string PathOfTarget(std::string_view target) {
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
    const size_t slash = target.find('/', target.find("://") + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const size_t end = target.find_first_of("?#");
  return PercentDecode(target.substr(0, end));
}

// Supplies only the text of the status line; codes not listed here get "Status".
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// One satisfiable byte range of a body of `size` bytes, from a Range header.
struct ByteRange {
  // kNone means the header is absent or not understood and the whole body is sent with 200,
  // kUnsatisfiable leads to 416, and kRange gives inclusive offsets inside the body.
  enum Kind { kNone, kRange, kUnsatisfiable } kind = kNone;
  uint64_t first = 0;
  uint64_t last = 0;
};

bool ParseNumber(std::string_view text, uint64_t* value) {
  // At most 19 digits keeps v * 10 within uint64_t, since every 19-digit number is below 10^19.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// Only one range is supported; anything else is ignored (a whole 200 answer), as HTTP allows.
ByteRange ParseRange(std::string_view header, uint64_t size) {
  ByteRange range;
  if (header.rfind("bytes=", 0) != 0) return range;
  std::string_view spec = header.substr(6);
  if (spec.find(',') != std::string_view::npos) return range;
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return range;
  const std::string_view a = spec.substr(0, dash);
  const std::string_view b = spec.substr(dash + 1);
  uint64_t first = 0;
  uint64_t last = 0;
  // With a body of 100 bytes, "bytes=-30" gives 70-99 and "bytes=-500" gives 0-99, while
  // "bytes=-0" or an empty body gives 416.
  if (a.empty()) {  // suffix: the last n bytes
    if (!ParseNumber(b, &last)) return range;
    if (last == 0 || size == 0) {
      range.kind = ByteRange::kUnsatisfiable;
      return range;
    }
    range.kind = ByteRange::kRange;
    range.first = size - std::min(last, size);
    range.last = size - 1;
    return range;
  }
  if (!ParseNumber(a, &first)) return range;
  if (b.empty()) {
    // An open end such as "bytes=10-" is clamped to the last byte below.
    last = UINT64_MAX;
  } else if (!ParseNumber(b, &last) || last < first) {
    return range;
  }
  // With 100 bytes, "bytes=100-" gives 416 and "bytes=90-200" is cut to 90-99.
  if (first >= size) {
    range.kind = ByteRange::kUnsatisfiable;
    return range;
  }
  range.kind = ByteRange::kRange;
  range.first = first;
  range.last = std::min(last, size - 1);
  return range;
}

bool SafePath(const std::string& path) {
  // The path must start with a slash; after that, every segment between slashes is checked, and
  // "." or empty segments pass.
  if (path.empty() || path.front() != '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view segment(path.data() + start, end - start);
    if (segment == ".." || segment.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// kKeepOpen reads the next request on the connection, kClose ends it with a normal shutdown, and
// kReset ends it with a reset.
enum class Outcome { kKeepOpen, kClose, kReset };

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  // The lookup ignores case and takes the first match, so an absent header and an empty one look
  // the same to callers.
  const std::string wanted = Lower(name);
  for (const auto& [key, value] : headers) {
    if (Lower(key) == wanted) return value;
  }
  return {};
}

// The io_context only serves to build sockets; every read and write on them is synchronous.
struct TestNodeServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

struct TestNodeServer::Connection {
  // The id is the value of connectionCount_ when the connection was accepted, starting at 1.
  explicit Connection(tcp::socket s, size_t id) : socket(std::move(s)), id(id) {}
  tcp::socket socket;
  size_t id;
};

// With an empty root, only files added through AddFile are served.
TestNodeServer::TestNodeServer() : TestNodeServer(std::filesystem::path()) {}

TestNodeServer::TestNodeServer(std::filesystem::path root)
    : root_(std::move(root)), impl_(std::make_unique<Impl>()) {}

TestNodeServer::~TestNodeServer() { Stop(); }

void TestNodeServer::AddFile(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  // Files are held through a shared pointer to const, so a response already sending keeps the old
  // bytes when the path is replaced.
  files_[path] = std::make_shared<const std::string>(std::move(bytes));
}

void TestNodeServer::Start() {
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
    // Stop is one way, so the server cannot be started again after it.
    if (stopping_) throw std::logic_error("TestNodeServer::Start called after Stop");
  }
  tcp::acceptor& acceptor = impl_->acceptor;
  // Port 0 lets the system choose a free port, which is then read back into port_.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  port_ = acceptor.local_endpoint().port();
  // The raw descriptor is kept so that Stop can shut it down while accept blocks on another
  // thread.
  listenFd_ = acceptor.native_handle();
  {
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void TestNodeServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Stopping runs once: shut every descriptor, wake the pauses, join the accept thread, wait for
    // the connection threads, then close the acceptor.
    if (!running_ || stopping_) return;
    stopping_ = true;
    // Wakes the blocked accept (Linux fails it with EINVAL) and every blocked read or write.
    ::shutdown(listenFd_, SHUT_RDWR);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes every Pause so that stalled or throttled responses give up.
  stopped_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    // Every connection was shut down above and every pause ends on stopping_: this is short.
    std::unique_lock lock(mutex_);
    threadsEnded_.wait(lock, [this] { return connectionThreads_ == 0; });
  }
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

std::string TestNodeServer::Host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestNodeServer::Url(std::string_view path) const {
  std::string url = "http://" + Host();
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

void TestNodeServer::SetFault(const std::string& path, const Fault& fault, int times) {
  std::lock_guard lock(mutex_);
  // times 0 removes the fault; a positive count makes it expire after that many requests, and a
  // negative count is never counted down, as TakeFault shows, so such a fault stays until cleared.
  if (times == 0) {
    pathFaults_.erase(path);
    return;
  }
  pathFaults_[path] = PathFault{fault, times};
}

void TestNodeServer::SetFaultForRequest(size_t number, const Fault& fault) {
  std::lock_guard lock(mutex_);
  // Number faults are never used up and take precedence over path faults.
  numberFaults_[number] = fault;
}

void TestNodeServer::ClearFaults() {
  std::lock_guard lock(mutex_);
  pathFaults_.clear();
  numberFaults_.clear();
}

void TestNodeServer::EnableProxy(bool enable) {
  std::lock_guard lock(mutex_);
  proxy_ = enable;
}

std::vector<RecordedRequest> TestNodeServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t TestNodeServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool TestNodeServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts every recorded request, including those recorded before the call, and gives false once
  // the timeout passes.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

size_t TestNodeServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connectionCount_;
}

size_t TestNodeServer::ConnectionThreadCount() const {
  std::lock_guard lock(mutex_);
  return connectionThreads_;
}

void TestNodeServer::ThreadEnded() {
  // Notified while the lock is held, and nothing of the server is touched after the unlock:
  // Stop, and the destructor after it, may run from the moment the lock is free.
  std::lock_guard lock(mutex_);
  --connectionThreads_;
  threadsEnded_.notify_all();
}

bool TestNodeServer::ConnectLocal(int fd, uint16_t port) {
  // The connect is non-blocking so that it can be abandoned after five seconds or as soon as
  // stopping begins, checked every 50 ms.
  constexpr auto kConnectTimeout = std::chrono::seconds(5);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return false;
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (true) {
      pollfd ready = {fd, POLLOUT, 0};
      const int polled = ::poll(&ready, 1, 50);
      // Readiness also arrives on failure; SO_ERROR below tells the two apart.
      if (polled > 0) break;
      if (polled < 0 && errno != EINTR) return false;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  }
  // Puts back the original flags, so that the blocking beast read and write afterwards work.
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

void TestNodeServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  // requestCount_ is left as it is, so request numbers keep rising and number faults refer to the
  // count since the server was built.
  requests_.clear();
}

void TestNodeServer::Register(int fd) {
  std::lock_guard lock(mutex_);
  openFds_.insert(fd);
  // A connection that arrives while stopping must not block forever.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void TestNodeServer::Unregister(int fd) {
  std::lock_guard lock(mutex_);
  openFds_.erase(fd);
}

bool TestNodeServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // true when the whole duration passed, false as soon as Stop begins; callers drop the response
  // on false.
  return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

Fault TestNodeServer::TakeFault(const std::string& path, size_t number) {
  std::lock_guard lock(mutex_);
  // Precedence is the request number first, then the exact path, then the "*" fault that applies
  // to any path; a default Fault means no fault.
  if (auto it = numberFaults_.find(number); it != numberFaults_.end()) return it->second;
  auto it = pathFaults_.find(path);
  if (it == pathFaults_.end()) it = pathFaults_.find("*");
  if (it == pathFaults_.end()) return Fault{};
  Fault fault = it->second.fault;
  // Only positive counts go down, and the entry is removed when its count reaches zero.
  if (it->second.remaining > 0 && --it->second.remaining == 0) pathFaults_.erase(it);
  return fault;
}

struct TestNodeServer::FileSource {
  std::shared_ptr<const std::string> memory;
  std::ifstream disk;
  uint64_t size = 0;

  // Reads n bytes at offset from memory or disk; a short read gives false, for instance when the
  // disk file shrank after its size was taken.
  bool Read(uint64_t offset, uint64_t n, std::string* out) {
    if (memory) {
      *out = memory->substr(offset, n);
      return out->size() == n;
    }
    out->resize(n);
    disk.seekg(static_cast<std::streamoff>(offset));
    disk.read(out->data(), static_cast<std::streamsize>(n));
    return static_cast<bool>(disk);
  }
};

// Files added in memory win over files under the root.
std::unique_ptr<TestNodeServer::FileSource> TestNodeServer::OpenFile(
    const std::string& path) const {
  auto source = std::make_unique<FileSource>();
  {
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(path); it != files_.end()) {
      source->memory = it->second;
      source->size = it->second->size();
      return source;
    }
  }
  if (root_.empty() || !SafePath(path)) return nullptr;
  // The leading slash is dropped because appending an absolute path to root_ would replace root_
  // instead of extending it.
  const std::filesystem::path file = root_ / path.substr(1);
  std::error_code ec;
  // Missing files and folders give nullptr, which the caller answers with 404, or with an empty
  // 200 for POST.
  if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
  source->size = std::filesystem::file_size(file, ec);
  if (ec) return nullptr;
  source->disk.open(file, std::ios::binary);
  if (!source->disk) return nullptr;
  return source;
}

// After Stop shuts down the listening descriptor, accept fails, the loop sees stopping_ and
// returns; other accept errors are simply retried.
void TestNodeServer::AcceptLoop() {
  while (true) {
    tcp::socket socket(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(socket, ec);
    // The lock is held from here until the thread is started, so Stop cannot run between counting
    // a connection and registering its descriptor.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (ec) continue;
    auto connection = std::make_shared<Connection>(std::move(socket), ++connectionCount_);
    const int fd = connection->socket.native_handle();
    // Registered before the thread starts so that Stop can shut the socket down.
    openFds_.insert(fd);
    ++connectionThreads_;
    try {
      std::thread([this, connection]() mutable {
        Serve(connection);
        connection.reset();  // the socket goes while the server surely still exists
        ThreadEnded();
      }).detach();
    } catch (const std::system_error&) {
      // When no thread can be made, the counts are undone, and the socket is closed when the last
      // shared pointer to the connection goes at the end of this iteration.
      --connectionThreads_;
      openFds_.erase(fd);
    }
  }
}

// Reads requests one after another on a kept-alive connection, records each before answering it,
// then either forwards it or serves it, and finally ends the connection normally or with a reset.
void TestNodeServer::Serve(const std::shared_ptr<Connection>& connection) {
  tcp::socket& socket = connection->socket;
  const int fd = socket.native_handle();
  beast::flat_buffer buffer;
  boost::system::error_code ec;

  auto send = [&](std::string_view bytes) {
    // asio::write returns the bytes it did transfer even when it fails, so bytesSent_ counts
    // partial writes too.
    bytesSent_ += asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  };
  // A length of UINT64_MAX leaves Content-Length out: the body ends with the connection.
  auto head = [](int status, uint64_t length, bool keepAlive, const std::string& extra) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    if (length != UINT64_MAX) text += "Content-Length: " + std::to_string(length) + "\r\n";
    text += extra;
    text += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    text += "\r\n";
    return text;
  };

  // Answers one request; the body goes out in slices so that the faults can act mid-body.
  auto respond = [&](const http::request<http::string_body>& request, const RecordedRequest& record,
                     const Fault& fault) -> Outcome {
    const bool keepAlive = request.keep_alive();
    const Outcome done = keepAlive ? Outcome::kKeepOpen : Outcome::kClose;
    // A stall with a negative stallAfterBytes happens before the head is sent.
    if (fault.stall.count() > 0 && fault.stallAfterBytes < 0 && !Pause(fault.stall)) {
      return Outcome::kClose;
    }
    if (fault.status != 0) {
      // A fault status replaces the whole answer with a short text body.
      const std::string body = "status " + std::to_string(fault.status) + "\n";
      return send(head(fault.status, body.size(), keepAlive, "Content-Type: text/plain\r\n") + body)
                 ? done
                 : Outcome::kClose;
    }
    if (!fault.redirectTo.empty()) {
      return send(head(302, 0, keepAlive, "Location: " + fault.redirectTo + "\r\n"))
                 ? done
                 : Outcome::kClose;
    }

    std::unique_ptr<FileSource> source = OpenFile(record.path);
    if (!source) {
      // A POST to an unknown path is answered with an empty 200 instead of 404.
      if (record.method == "POST")
        return send(head(200, 0, keepAlive, "")) ? done : Outcome::kClose;
      const std::string body = "not found\n";
      return send(head(404, body.size(), keepAlive, "Content-Type: text/plain\r\n") + body)
                 ? done
                 : Outcome::kClose;
    }
    const uint64_t size = source->size;
    ByteRange range;
    // The Range header is ignored for POST and when the fault says so, which leads to the whole
    // body with 200.
    if (!record.range.empty() && !fault.ignoreRange && record.method != "POST") {
      range = ParseRange(record.range, size);
    }
    if (range.kind == ByteRange::kUnsatisfiable) {
      return send(
                 head(416, 0, keepAlive, "Content-Range: bytes */" + std::to_string(size) + "\r\n"))
                 ? done
                 : Outcome::kClose;
    }
    const uint64_t first = range.kind == ByteRange::kRange ? range.first : 0;
    const uint64_t length = range.kind == ByteRange::kRange ? range.last - range.first + 1 : size;
    std::string extra = "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
    int status = 200;
    if (range.kind == ByteRange::kRange) {
      status = 206;
      // A fault's contentRange replaces the real header, so the header may disagree with the bytes
      // that follow.
      extra += "Content-Range: " +
               (fault.contentRange.empty()
                    ? "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                          "/" + std::to_string(size)
                    : fault.contentRange) +
               "\r\n";
    }
    // With extraBytes the head has no Content-Length and announces close, and the body runs on
    // past the file.
    const bool endless = fault.extraBytes > 0;
    if (!send(head(status, endless ? UINT64_MAX : length, keepAlive && !endless, extra))) {
      return Outcome::kClose;
    }
    if (record.method == "HEAD") return done;

    // A reset offset at or beyond the body length means no reset: with 100 bytes and
    // resetAfterBytes 40, exactly 40 bytes go out before the reset.
    const uint64_t resetAt =
        fault.resetAfterBytes >= 0 && static_cast<uint64_t>(fault.resetAfterBytes) < length
            ? static_cast<uint64_t>(fault.resetAfterBytes)
            : UINT64_MAX;
    const uint64_t stallAt = fault.stall.count() > 0 && fault.stallAfterBytes >= 0
                                 ? static_cast<uint64_t>(fault.stallAfterBytes)
                                 : UINT64_MAX;
    // Each slice is a twentieth of a second's worth, so 1000 bytes per second gives 50-byte slices
    // with a 50 ms pause after each.
    const uint64_t slice =
        fault.bytesPerSecond > 0 ? std::max<uint64_t>(1, fault.bytesPerSecond / 20) : kSlice;
    uint64_t sent = 0;
    bool stalled = false;
    std::string sliceBytes;
    while (true) {
      // These checks come before the end test, so a reset at 0 happens before any body byte, and a
      // stall offset equal to the length stalls after the last byte; a larger one never stalls.
      if (sent == resetAt) return Outcome::kReset;
      if (sent == stallAt && !stalled) {
        stalled = true;
        if (!Pause(fault.stall)) return Outcome::kClose;
      }
      if (sent >= length) break;
      uint64_t n = std::min(slice, length - sent);
      // Slices are cut at the reset and stall offsets so that those points are hit exactly.
      if (resetAt != UINT64_MAX) n = std::min(n, resetAt - sent);
      if (!stalled && stallAt != UINT64_MAX && sent < stallAt) n = std::min(n, stallAt - sent);
      if (!source->Read(first + sent, n, &sliceBytes)) return Outcome::kClose;
      // corruptAt counts from the first byte sent, not from the start of the file, and that byte
      // is inverted.
      if (fault.corruptAt >= 0 && static_cast<uint64_t>(fault.corruptAt) >= sent &&
          static_cast<uint64_t>(fault.corruptAt) < sent + n) {
        char& byte = sliceBytes[fault.corruptAt - sent];
        byte = static_cast<char>(~byte);
      }
      if (!send(sliceBytes)) return Outcome::kClose;
      sent += n;
      if (fault.bytesPerSecond > 0 &&
          !Pause(std::chrono::milliseconds(n * 1000 / fault.bytesPerSecond))) {
        return Outcome::kClose;
      }
    }
    if (endless) {
      // Bytes past the end until the client hangs up or the extra runs out.
      const std::string filler(kSlice, '\x5a');
      for (uint64_t extraSent = 0; extraSent < fault.extraBytes;) {
        const uint64_t n = std::min<uint64_t>(filler.size(), fault.extraBytes - extraSent);
        if (!send(std::string_view(filler.data(), n))) return Outcome::kClose;
        extraSent += n;
      }
      // Without a length the client cannot find the end of the body, so the connection always
      // closes.
      return Outcome::kClose;
    }
    return done;
  };

  // Forwards an absolute-form request to its origin and relays the answer.
  auto forward = [&](http::request<http::string_body> request) -> Outcome {
    const bool keepAlive = request.keep_alive();
    const std::string target(request.target());
    const size_t hostStart = target.find("://") + 3;
    size_t hostEnd = target.find('/', hostStart);
    if (hostEnd == std::string::npos) hostEnd = target.size();
    const std::string authority = target.substr(hostStart, hostEnd - hostStart);
    const size_t colon = authority.rfind(':');
    const std::string host = colon == std::string::npos ? authority : authority.substr(0, colon);
    // Without a port in the authority, 80 is used.
    const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    request.target(hostEnd < target.size() ? target.substr(hostEnd) : "/");
    request.erase("Proxy-Connection");
    request.keep_alive(false);
    const Outcome answered = keepAlive ? Outcome::kKeepOpen : Outcome::kClose;

    // Nothing is resolved and nothing but this machine's loopback address is reached.
    uint64_t portNumber = 0;
    if (host != "127.0.0.1" || !ParseNumber(port, &portNumber) || portNumber == 0 ||
        portNumber > 65535) {
      return send(head(403, 0, keepAlive, "")) ? answered : Outcome::kClose;
    }
    tcp::socket upstream(impl_->io);
    boost::system::error_code uec;
    upstream.open(tcp::v4(), uec);
    if (uec) return send(head(502, 0, keepAlive, "")) ? answered : Outcome::kClose;
    const int upstreamFd = upstream.native_handle();
    // Registered so that Stop can shut the upstream socket down and end a blocked connect or read.
    Register(upstreamFd);
    if (!ConnectLocal(upstreamFd, static_cast<uint16_t>(portNumber))) {
      Unregister(upstreamFd);
      upstream.close(uec);
      return send(head(502, 0, keepAlive, "")) ? answered : Outcome::kClose;
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    beast::flat_buffer upstreamBuffer;
    http::write(upstream, request, uec);
    if (!uec) http::read(upstream, upstreamBuffer, parser, uec);
    Unregister(upstreamFd);
    upstream.close(uec);
    // An incomplete upstream answer ends the client connection without any response.
    if (!parser.is_done()) return Outcome::kClose;
    http::response<http::string_body> response = parser.release();
    // The client's own keep-alive choice is put back, and prepare_payload sets the length of the
    // relayed body.
    response.keep_alive(keepAlive);
    response.prepare_payload();
    http::write(socket, response, ec);
    if (ec) return Outcome::kClose;
    return keepAlive ? Outcome::kKeepOpen : Outcome::kClose;
  };

  Outcome outcome = Outcome::kKeepOpen;
  while (outcome == Outcome::kKeepOpen) {
    // A fresh parser is used for each request, while the buffer lives on because it may already
    // hold bytes of the next pipelined request.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    http::read(socket, buffer, parser, ec);
    // A read error or the client closing the connection ends the loop.
    if (ec) break;
    http::request<http::string_body> request = parser.release();

    RecordedRequest record;
    record.connection = connection->id;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    record.path = PathOfTarget(record.target);
    for (const auto& field : request) {
      record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    record.range = record.Header("Range");
    record.userAgent = record.Header("User-Agent");
    record.contentType = record.Header("Content-Type");
    record.acceptEncoding = record.Header("Accept-Encoding");
    record.body = request.body();
    bool proxy = false;
    {
      std::lock_guard lock(mutex_);
      // Request numbers start at 1 and are shared by all connections; they are given before
      // answering so that number faults can match.
      record.number = ++requestCount_;
      requests_.push_back(record);
      proxy = proxy_;
    }
    arrived_.notify_all();
    const bool absolute = record.target.rfind("http://", 0) == 0;
    if (proxy && absolute) {
      outcome = forward(std::move(request));
    } else {
      outcome = respond(request, record, TakeFault(record.path, record.number));
    }
  }

  // Unregistered before closing so that Stop never shuts down a descriptor number the system has
  // already reused.
  Unregister(fd);
  if (outcome == Outcome::kReset) {
    // A zero linger time makes close() send RST instead of FIN: the client sees a reset.
    socket.set_option(tcp::socket::linger(true, 0), ec);
  } else {
    // A normal end sends FIN after the data already written.
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
  socket.close(ec);
}

}  // namespace kiv::test
