#include "http_server/loopback_http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "http_server/peer_window.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Request heads above this are refused (431) and the connection closed.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kFileChunk = 256 * 1024;
// Through a slow line a file leaves in pieces of about this much of the line's time (at least
// 1 KiB, at most 16 KiB), so that the socket holds little more than that: what the socket has
// taken has crossed the line.
constexpr size_t kLinePieceMs = 20;
constexpr size_t kLineChunk = 16 * 1024;
constexpr auto kLineSlack = std::chrono::milliseconds(100);
constexpr int kLineSegment = 1448;
// What a line's client holds unread at most: the window a receiver offers on a real line. On
// loopback the system lets a slow reader's buffer grow to megabytes, and everything in it would
// have crossed the line long before the reader took it.
constexpr uint64_t kLineWindow = 256 * 1024;
constexpr auto kWindowPoll = std::chrono::milliseconds(1);

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Decimal digits only; false when empty or above 2^64 - 1.
bool ParseU64(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int high = HexDigit(text[i + 1]);
    int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// The request target as a path below the served folder: the query and fragment dropped,
// escapes decoded; false for anything that could leave the folder.
bool TargetToPath(std::string target, std::string* path) {
  if (Lower(target.substr(0, 7)) == "http://") {
    size_t slash = target.find('/', 7);
    target = slash == std::string::npos ? "/" : target.substr(slash);
  }
  target = target.substr(0, target.find_first_of("?#"));
  if (!PercentDecode(target, path) || path->empty() || (*path)[0] != '/') return false;
  if (path->find('\0') != std::string::npos || path->find('\\') != std::string::npos) return false;
  size_t start = 1;
  while (start <= path->size()) {
    size_t end = path->find('/', start);
    if (end == std::string::npos) end = path->size();
    if (path->compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

struct LoopbackHttpServer::Impl {
  std::string root;
  uint16_t port = 0;
  bool started = false;
  bool stopped = false;

  // Shared with the test's thread.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> received;
  std::vector<bool> has_head;
  std::shared_ptr<const std::vector<Step>> script;

  // The server thread's own.
  int gates_open = 0;
  std::deque<std::weak_ptr<Connection>> gate_waiters;
  std::vector<std::weak_ptr<Connection>> connections;

  std::atomic<uint64_t> line_rate{0};  // bytes per second; 0 for none
  std::atomic<uint64_t> sent{0};
  // The server thread's own: when the line has carried everything booked so far.
  std::chrono::steady_clock::time_point line_free{};

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;

  void Accept();
  void Record(size_t index, const char* data, size_t size);
  // How long `bytes` wait before they have crossed the line, booked after everything booked
  // before; zero without a line rate.
  std::chrono::steady_clock::duration Book(size_t bytes);
};

class LoopbackHttpServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl* server, tcp::socket socket, size_t index,
             std::shared_ptr<const std::vector<Step>> script)
      : server_(server),
        socket_(std::move(socket)),
        timer_(server->io),
        index_(index),
        script_(std::move(script)) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  void Begin() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    Read();
  }

  // Called when a gate opens for this connection.
  void PassGate() {
    ++step_;
    Play();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    error_code ec;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  void Read() {
    socket_.async_read_some(
        asio::buffer(read_buffer_),
        [self = shared_from_this()](const error_code& ec, size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(const error_code& ec, size_t n) {
    if (closed_) return;
    if (ec) {
      peer_closed_ = true;
      // A client that half-closes after its request still gets the file it asked for.
      if (script_ || !busy_) Close();
      return;
    }
    server_->Record(index_, read_buffer_.data(), n);
    pending_.append(read_buffer_.data(), n);
    Next();
    Read();
  }

  // Starts the answer to the next complete request head, unless one is being answered.
  void Next() {
    if (busy_ || shut_ || closed_) return;
    size_t end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (pending_.size() > kMaxHead) {
        busy_ = true;
        keep_alive_ = false;
        Write(
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n",
            [this] { Finish(); });
      }
      return;
    }
    std::string head = pending_.substr(0, end + 4);
    pending_.erase(0, end + 4);
    busy_ = true;
    if (script_) {
      Play();
    } else {
      Answer(head);
    }
  }

  void Play() {
    while (!closed_ && step_ < script_->size()) {
      const Step& step = (*script_)[step_];
      switch (step.kind) {
        case Step::Kind::kSend:
          Write(step.bytes, [this] {
            ++step_;
            Play();
          });
          return;
        case Step::Kind::kPause:
          timer_.expires_after(std::chrono::milliseconds(step.ms));
          timer_.async_wait([self = shared_from_this()](const error_code& ec) {
            if (ec || self->closed_) return;
            ++self->step_;
            self->Play();
          });
          return;
        case Step::Kind::kEndless:
          Write(step.bytes, [this] { Play(); });
          return;
        case Step::Kind::kHold:
          return;
        case Step::Kind::kGate:
          if (server_->gates_open > 0) {
            --server_->gates_open;
            ++step_;
            continue;
          }
          server_->gate_waiters.push_back(weak_from_this());
          return;
      }
    }
    Shutdown();
  }

  void Answer(const std::string& head) {
    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    size_t space1 = line.find(' ');
    size_t space2 = space1 == std::string::npos ? space1 : line.find(' ', space1 + 1);
    if (space2 == std::string::npos) return Simple("HTTP/1.1", "400 Bad Request", false);
    std::string method = line.substr(0, space1);
    std::string target = line.substr(space1 + 1, space2 - space1 - 1);
    std::string version = Trim(line.substr(space2 + 1));
    bool http11 = version == "HTTP/1.1";
    if (!http11 && version != "HTTP/1.0") return Simple("HTTP/1.1", "400 Bad Request", false);

    bool wants_close = false;
    bool wants_keep_alive = false;
    std::string range;
    size_t pos = line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      std::string header = head.substr(pos, next - pos);
      pos = next + 2;
      size_t colon = header.find(':');
      if (colon == std::string::npos) continue;
      std::string name = Lower(Trim(header.substr(0, colon)));
      std::string value = Trim(header.substr(colon + 1));
      if (name == "connection") {
        std::string tokens = Lower(value);
        if (tokens.find("close") != std::string::npos) wants_close = true;
        if (tokens.find("keep-alive") != std::string::npos) wants_keep_alive = true;
      } else if (name == "range") {
        range = value;
      }
    }
    keep_alive_ = http11 ? !wants_close : (wants_keep_alive && !wants_close);

    if (method != "GET" && method != "HEAD") return Simple(version, "501 Not Implemented", false);
    std::string path;
    if (!TargetToPath(target, &path)) return Simple(version, "404 Not Found", keep_alive_);
    std::string full = server_->root + path;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Simple(version, "404 Not Found", keep_alive_);
    }
    fd_ = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Simple(version, "403 Forbidden", keep_alive_);
    uint64_t size = static_cast<uint64_t>(st.st_size);

    uint64_t first = 0;
    uint64_t last = size - 1;  // wraps for an empty file; only read when size > 0
    int ranged = ParseRange(range, size, &first, &last);
    std::string answer = version;
    if (ranged < 0) {
      ::close(fd_);
      fd_ = -1;
      answer += " 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                "\r\nContent-Length: 0\r\n";
      left_ = 0;
    } else if (ranged > 0) {
      left_ = last - first + 1;
      answer += " 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                std::to_string(last) + "/" + std::to_string(size) +
                "\r\nContent-Length: " + std::to_string(left_) + "\r\n";
    } else {
      first = 0;
      left_ = size;
      answer += " 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n";
    }
    answer += "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
    answer += keep_alive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    offset_ = first;
    if (method == "HEAD") left_ = 0;
    StreamFile(answer);
  }

  // 0 without a usable range (the whole file), 1 with [first, last] set, -1 when the range
  // cannot be satisfied. Several ranges, other units and malformed ranges are ignored.
  static int ParseRange(const std::string& value, uint64_t size, uint64_t* first, uint64_t* last) {
    if (value.empty()) return 0;
    size_t equals = value.find('=');
    if (equals == std::string::npos || Lower(Trim(value.substr(0, equals))) != "bytes") return 0;
    std::string spec = Trim(value.substr(equals + 1));
    size_t dash = spec.find('-');
    if (dash == std::string::npos || spec.find(',') != std::string::npos) return 0;
    std::string from = Trim(spec.substr(0, dash));
    std::string to = Trim(spec.substr(dash + 1));
    uint64_t a = 0;
    uint64_t b = 0;
    if (from.empty()) {  // the last b bytes
      if (!ParseU64(to, &b)) return 0;
      if (b == 0 || size == 0) return -1;
      *first = size > b ? size - b : 0;
      *last = size - 1;
      return 1;
    }
    if (!ParseU64(from, &a)) return 0;
    if (to.empty()) {
      b = UINT64_MAX;
    } else if (!ParseU64(to, &b) || b < a) {
      return 0;
    }
    if (a >= size) return -1;
    *first = a;
    *last = std::min(b, size - 1);
    return 1;
  }

  // Sends `head` (the first time) with the next piece of the file; a small file leaves in
  // one write with its head, as a typical server sends it. Through a slow line each piece waits
  // for its turn.
  void StreamFile(const std::string& head = {}) {
    if (left_ == 0) {
      if (head.empty()) return Finish();
      return Write(head, [this] { Finish(); });
    }
    const uint64_t rate = server_->line_rate.load();
    const bool paced = rate != 0;
    const size_t piece =
        paced ? std::clamp<size_t>(rate * kLinePieceMs / 1000, 1024, kLineChunk) : kFileChunk;
    chunk_.resize(head.size() + piece);
    std::copy(head.begin(), head.end(), chunk_.begin());
    size_t want = static_cast<size_t>(std::min<uint64_t>(left_, piece));
    ssize_t got = ::pread(fd_, chunk_.data() + head.size(), want, static_cast<off_t>(offset_));
    if (got <= 0) return Close();  // the file shrank under us: the length promised is wrong
    offset_ += static_cast<uint64_t>(got);
    left_ -= static_cast<uint64_t>(got);
    const size_t size = head.size() + static_cast<size_t>(got);
    if (paced && !small_buffer_) {
      small_buffer_ = true;
      error_code ec;
      socket_.set_option(asio::socket_base::send_buffer_size(static_cast<int>(kLineChunk)), ec);
      // Segments as a real line carries them: loopback's own are 64 KiB, and a client then
      // opens its window in steps of that size, so a slow reader gets the line in bursts.
      int segment = kLineSegment;
      ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    if (!paced) return SendChunk(size);
    SendWhenOpen(size);
  }

  // Whether the client holds little enough unread. A client elsewhere is not looked at.
  bool WindowOpen() {
    error_code ec;
    const tcp::endpoint client = socket_.remote_endpoint(ec);
    if (ec) return true;
    uint64_t unread = 0;
    if (!ClientUnread(client.port(), server_->port, &unread)) return true;
    return unread <= kLineWindow;
  }

  // Through a slow line: the piece waits until the client has room for it, as a real line's
  // window makes it wait (no line time is booked meanwhile), then for its turn on the line.
  void SendWhenOpen(size_t size) {
    if (!WindowOpen()) {
      timer_.expires_after(kWindowPoll);
      timer_.async_wait([self = shared_from_this(), size](const error_code& ec) {
        if (ec || self->closed_) return;
        self->SendWhenOpen(size);
      });
      return;
    }
    const auto wait = server_->Book(size);
    if (wait <= std::chrono::steady_clock::duration::zero()) return SendChunk(size);
    timer_.expires_after(wait);
    timer_.async_wait([self = shared_from_this(), size](const error_code& ec) {
      if (ec || self->closed_) return;
      self->SendChunk(size);
    });
  }

  void SendChunk(size_t size) {
    asio::async_write(socket_, asio::buffer(chunk_.data(), size),
                      [self = shared_from_this()](const error_code& ec, size_t n) {
                        self->server_->sent += n;
                        if (self->closed_) return;
                        if (ec) return self->Close();
                        self->StreamFile();
                      });
  }

  void Simple(const std::string& version, const char* status, bool keep_alive) {
    keep_alive_ = keep_alive;
    std::string answer = version + " " + status + "\r\nContent-Length: 0\r\n";
    answer += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    Write(std::move(answer), [this] { Finish(); });
  }

  // One answer is out: the next pipelined request, or the end of the connection.
  void Finish() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    busy_ = false;
    if (!keep_alive_) return Shutdown();
    if (peer_closed_) return Close();
    Next();
  }

  void Write(std::string bytes, std::function<void()> then) {
    out_ = std::move(bytes);
    asio::async_write(
        socket_, asio::buffer(out_),
        [self = shared_from_this(), then = std::move(then)](const error_code& ec, size_t n) {
          self->server_->sent += n;
          if (self->closed_) return;
          if (ec) return self->Close();
          then();
        });
  }

  // Our side is done: the client sees the end of the stream; the socket closes once the
  // client has gone too, so no reset cuts off what it has not read yet.
  void Shutdown() {
    shut_ = true;
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (peer_closed_) Close();
  }

  Impl* server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  size_t index_;
  std::shared_ptr<const std::vector<Step>> script_;
  size_t step_ = 0;
  std::array<char, 16384> read_buffer_{};
  std::string pending_;
  std::string out_;
  std::vector<char> chunk_;
  int fd_ = -1;
  uint64_t offset_ = 0;
  uint64_t left_ = 0;
  bool busy_ = false;
  bool small_buffer_ = false;
  bool keep_alive_ = false;
  bool peer_closed_ = false;
  bool shut_ = false;
  bool closed_ = false;
};

void LoopbackHttpServer::Impl::Accept() {
  acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) {
      size_t index;
      std::shared_ptr<const std::vector<Step>> steps;
      {
        std::lock_guard<std::mutex> lock(mutex);
        index = received.size();
        received.emplace_back();
        has_head.push_back(false);
        steps = script;
      }
      auto connection = std::make_shared<Connection>(this, std::move(socket), index, steps);
      std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
      connections.push_back(connection);
      connection->Begin();
    }
    Accept();
  });
}

void LoopbackHttpServer::Impl::Record(size_t index, const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  std::string& bytes = received[index];
  size_t from = bytes.size() < 3 ? 0 : bytes.size() - 3;
  bytes.append(data, size);
  if (!has_head[index] && bytes.find("\r\n\r\n", from) != std::string::npos) {
    has_head[index] = true;
    changed.notify_all();
  }
}

std::chrono::steady_clock::duration LoopbackHttpServer::Impl::Book(size_t bytes) {
  const uint64_t rate = line_rate.load();
  if (rate == 0) return std::chrono::steady_clock::duration::zero();
  const auto now = std::chrono::steady_clock::now();
  // A piece sent late for the server's own sake (a busy machine wakes this thread late) may go
  // at once, so that the line keeps its rate; a line idle for longer saves nothing up.
  if (line_free < now - kLineSlack) line_free = now - kLineSlack;
  line_free += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
  return line_free - now;
}

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) {}

LoopbackHttpServer::~LoopbackHttpServer() { Stop(); }

bool LoopbackHttpServer::Start(const std::string& root, uint16_t port) {
  Impl& impl = *impl_;
  if (impl.started) return false;
  error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl.acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl.acceptor.bind(endpoint, ec);
  if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) impl.port = impl.acceptor.local_endpoint(ec).port();
  if (ec) {
    impl.acceptor.close(ec);
    return false;
  }
  impl.root = root;
  while (!impl.root.empty() && impl.root.back() == '/') impl.root.pop_back();
  impl.started = true;
  impl.Accept();
  impl.thread = std::thread([&impl] {
    for (;;) {
      try {
        impl.io.run();
        return;
      } catch (...) {
        // A failed answer costs its connection only; the server goes on.
      }
    }
  });
  return true;
}

void LoopbackHttpServer::Stop() {
  Impl& impl = *impl_;
  if (!impl.started || impl.stopped) return;
  impl.stopped = true;
  asio::post(impl.io, [&impl] {
    error_code ec;
    impl.acceptor.close(ec);
    for (auto& weak : impl.connections) {
      if (auto connection = weak.lock()) connection->Close();
    }
    impl.io.stop();
  });
  impl.thread.join();
}

uint16_t LoopbackHttpServer::Port() const { return impl_->port; }

void LoopbackHttpServer::SetScript(std::vector<Step> steps) {
  auto script = std::make_shared<const std::vector<Step>>(std::move(steps));
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->script = std::move(script);
}

void LoopbackHttpServer::ClearScript() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->script.reset();
}

void LoopbackHttpServer::OpenGate() {
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl] {
    while (!impl->gate_waiters.empty()) {
      auto connection = impl->gate_waiters.front().lock();
      impl->gate_waiters.pop_front();
      if (connection) return connection->PassGate();
    }
    ++impl->gates_open;
  });
}

void LoopbackHttpServer::SetLineRate(uint64_t bytesPerSecond) { impl_->line_rate = bytesPerSecond; }

uint64_t LoopbackHttpServer::BytesSent() const { return impl_->sent.load(); }

std::vector<std::string> LoopbackHttpServer::Received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->received;
}

size_t LoopbackHttpServer::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->received.size();
}

bool LoopbackHttpServer::WaitForRequest(size_t index, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(
      lock, timeout, [&] { return index < impl_->has_head.size() && impl_->has_head[index]; });
}
