// nginx as an anchor: started in the foreground on 127.0.0.1 with a configuration written into a
// folder of its own, waited for (bounded) until the port is listened on by nginx itself and by no
// other program, and stopped when the handle goes. The listening sockets are told apart by their
// inodes: those of /proc/net/tcp and tcp6 on the port against the descriptors of the nginx that
// was started, so that a server already on the port is never measured in nginx's place. Starting
// reports why nginx is unavailable (not installed, exited, never listened, the port taken) with
// the end of its error log, so that no figure is ever taken from a server that is not there.
// Header only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
    const std::string taken = "another program listens on 127.0.0.1:" + std::to_string(port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    PortState state = PortState::NotListening;
    while ((state = port_state(pid, port)) != PortState::Started) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        nginx.pid_ = -1;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code == 127) return std::unexpected(std::string("nginx is not installed"));
        return std::unexpected((state == PortState::Taken ? taken + "; " : std::string()) + "nginx exited with status " +
                               std::to_string(code) + ": " + tail(log));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return std::unexpected(state == PortState::Taken ? taken : "nginx never listened: " + tail(log));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nginx;
  }

 private:
  Nginx(pid_t pid, uint16_t port) : pid_(pid), port_(port) {}

  // Nobody listens on the port yet; the nginx that was started and nobody else does; or another
  // program does (alone or beside nginx), so a connection could reach it.
  enum class PortState { NotListening, Started, Taken };

  static PortState port_state(pid_t pid, uint16_t port) {
    const std::vector<std::string> listening = loopback_listeners(port);
    if (listening.empty()) return PortState::NotListening;
    const std::set<std::string> held = socket_inodes(pid);
    for (const std::string& inode : listening) {
      if (!held.contains(inode)) return PortState::Taken;
    }
    return PortState::Started;
  }

  // The inodes of the sockets listening on `port` at an address that takes connections to
  // 127.0.0.1: that address, the IPv4 wildcard, the IPv6 wildcard or the mapped 127.0.0.1.
  static std::vector<std::string> loopback_listeners(uint16_t port) {
    static const std::set<std::string> addresses{"0100007F", "00000000", "00000000000000000000000000000000",
                                                 "0000000000000000FFFF00000100007F"};
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04X", port);
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line);  // the column titles
      while (std::getline(in, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
          continue;
        }
        const size_t colon = local.find(':');
        if (state != "0A" || colon == std::string::npos || local.substr(colon + 1) != port_hex) continue;
        if (addresses.contains(local.substr(0, colon))) inodes.push_back(inode);
      }
    }
    return inodes;
  }

  // The inodes of the sockets among the process's descriptors ("socket:[inode]").
  static std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    // A process that ends meanwhile ends the listing, never with an exception.
    std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      std::error_code unreadable;
      const std::string target = std::filesystem::read_symlink(entry->path(), unreadable).string();
      if (target.starts_with("socket:[") && target.ends_with("]")) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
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
