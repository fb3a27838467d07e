// nginx as an anchor: started in the foreground on 127.0.0.1 with a configuration written into a
// folder of its own, waited for until its port accepts (bounded), and stopped when the handle
// goes. Starting reports why nginx is unavailable (not installed, exited, never listened) with the
// end of its error log, so that no figure is ever taken from a server that is not there.
// Header only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

namespace brisvale::bench {

class Nginx {
 public:
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  Nginx(Nginx&& other) noexcept : pid_(std::exchange(other.pid_, -1)), port_(other.port_) {}
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }

  // `http_block` is the body of the http { } block; the caller's server listens on `port`.
  static std::expected<Nginx, std::string> start(const std::filesystem::path& dir, uint16_t port, int workers,
                                                 const std::string& http_block) {
    const auto conf = dir / "nginx.conf";
    const auto log = dir / "error.log";
    std::ofstream(conf) << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes " << workers << ";\npid "
                        << (dir / "nginx.pid").string() << ";\nerror_log " << log.string()
                        << ";\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  client_body_temp_path "
                        << dir.string() << ";\n" << http_block << "}\n";
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork failed"));
    if (pid == 0) {
      ::execlp("nginx", "nginx", "-q", "-e", log.c_str(), "-p", dir.c_str(), "-c", conf.c_str(), "-g", "daemon off;",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    Nginx nginx(pid, port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(port)) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        nginx.pid_ = -1;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return std::unexpected(code == 127 ? std::string("nginx is not installed")
                                           : "nginx exited with status " + std::to_string(code) + ": " + tail(log));
      }
      if (std::chrono::steady_clock::now() > deadline) return std::unexpected("nginx never listened: " + tail(log));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nginx;
  }

 private:
  Nginx(pid_t pid, uint16_t port) : pid_(pid), port_(port) {}

  static bool accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  static std::string tail(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 300) text = text.substr(text.size() - 300);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.empty() ? "(no log)" : text;
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace brisvale::bench
