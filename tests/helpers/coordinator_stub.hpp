/*
 * The constructor binds and listens before it starts one background thread, so a client may
 * connect as soon as the object exists. That thread accepts connections one after another, reads
 * each up to the blank line that ends the headers, records the first line, then replies or parks
 * the socket according to the mode. The destructor wakes the thread through a pipe, joins it, and
 * only then closes the descriptors.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 (free port) that answers every request with one canned reply,
// or holds the connection without answering; it records the request lines it saw.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace cnui::test {

class CoordinatorStub {
 public:
  enum class Mode { Reply, Silent, StallBody };

  // Reply: sends `status` with `body`. Silent: reads the request and never answers. StallBody:
  // sends the status line and headers announcing a longer body, a part of it, then holds.
  CoordinatorStub(Mode mode, int status = 200, std::string body = {})
      : mode_(mode), status_(status), body_(std::move(body)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    a.sin_port = 0;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
      throw std::runtime_error("coordinator stub: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("coordinator stub: pipe");
    // Started last because serve() uses the listening socket and the stop pipe at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~CoordinatorStub() {
    char c = 'x';
    (void)!::write(stop_[1], &c, 1);
    // held_ has no lock: the thread alone fills it, so it may be read here only after the join.
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }

 private:
  static std::string reason(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 404:
        return "Not Found";
      case 503:
        return "Service Unavailable";
      default:
        return "Whatever";
    }
  }
  // Waits for the fd or the stop pipe; false when stopping.
  bool wait_readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (::poll(p, 2, -1) < 0) continue;
      // Stop is checked first, so it wins when both are ready. The byte is never read from the
      // pipe, so every later wait also returns false.
      if (p[1].revents) return false;
      if (p[0].revents) return true;
    }
  }
  void serve() {
    while (wait_readable(listen_)) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos) {
        if (!wait_readable(fd)) {
          ::close(fd);
          return;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A client that closes early still gets recorded, with whatever arrived, possibly an empty
        // string.
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      {
        // Recorded before any reply is written, so a test that has its answer already finds the
        // request in requests().
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(req.substr(0, req.find("\r\n")));
      }
      if (mode_ == Mode::Silent) {
        held_.push_back(fd);
        continue;
      }
      std::string head =
          "HTTP/1.1 " + std::to_string(status_) + " " + reason(status_) + "\r\nContent-Type: application/json\r\n";
      if (mode_ == Mode::StallBody) {
        // A 20-byte body is announced as 120, so the client keeps waiting for 100 bytes that never
        // come.
        std::string r = head + "Content-Length: " + std::to_string(body_.size() + 100) + "\r\n\r\n" + body_;
        (void)!::write(fd, r.data(), r.size());
        held_.push_back(fd);
        continue;
      }
      std::string r =
          head + "Content-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      (void)!::write(fd, r.data(), r.size());
      ::close(fd);
    }
  }

  Mode mode_;
  int status_;
  std::string body_;
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<int> held_;
  std::mutex m_;
  std::vector<std::string> requests_;
};

}  // namespace cnui::test
