// Test support for the test host's tests: the host as a child process on loopback, its ready
// line, and curl against it. Header only; never part of the program.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pairing/protocol/json_parse.h"
#include "platform/child_process.h"

namespace brisvale::app::testhost {

using platform::ChildOutput;
using platform::ChildProcess;

// Takes the program from BRISVALE_TEST_HOST when it is set; otherwise the bare name goes to spawn.
inline std::filesystem::path host_program() {
  const char* path = std::getenv("BRISVALE_TEST_HOST");
  return path ? path : "brisvale_test_host";
}

// Reads the child's output line by line, with a time limit for each line.
class LineReader {
 public:
  explicit LineReader(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  // Gives one line without its newline. Bytes read past it stay in buffer_ for the next call. An
  // empty result means that the limit passed, polling failed or the output ended; an unfinished
  // last line is not returned.
  std::optional<std::string> next(std::chrono::seconds limit = std::chrono::seconds(60)) {
    // The deadline is fixed once, so a child that sends a few bytes at a time cannot stretch the
    // limit.
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The buffer is searched before polling because one read can bring several lines: "a\nb\n"
      // gives "a" now and "b" on the next call, without another read.
      if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  platform::UniqueFd fd_;
  std::string buffer_;
};

struct HttpResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

inline std::string read_all(platform::UniqueFd fd) {
  std::string out;
  char chunk[8192];
  for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
  return out;
}

// Splits the text at the first blank line. Without one, everything counts as head and the body is
// empty. When a header is repeated, the last value wins.
inline HttpResult parse_http(const std::string& raw) {
  HttpResult result;
  size_t head_end = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, head_end);
  result.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code is the three characters from offset 9. Empty output, as from a
  // curl that could not connect, leaves the status at 0.
  if (status_line.size() > 12) result.status = std::stoi(status_line.substr(9, 3));
  // `at` rests on the CRLF before the line to read, hence the steps of 2: after "HTTP/1.1 200 OK"
  // it is 15 and the first header starts at 17. The last line finds no further CRLF, takes the
  // rest and ends the loop.
  for (size_t at = line_end; at != std::string::npos && at < head.size();) {
    size_t next = head.find("\r\n", at + 2);
    std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      result.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    at = next;
  }
  return result;
}

// curl with the given extra arguments against `url`; the answer's head and body.
inline ChildProcess start_curl(const std::string& url, std::vector<std::string> args) {
  // parse_http needs -i, which puts the status line and headers before the body. The time limit
  // ends a request that the host never answers.
  std::vector<std::string> all{"-s", "-i", "--max-time", "60"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(url);
  auto child = ChildProcess::spawn("/usr/bin/curl", all, ChildOutput::Pipe);
  if (!child) throw std::runtime_error("curl did not start: " + child.error().display());
  return std::move(*child);
}

// Reads to the end before waiting: a curl with more output than the pipe holds would otherwise
// block on writing and never exit.
inline HttpResult finish_curl(ChildProcess& curl) {
  std::string raw = read_all(curl.take_stdout());
  (void)curl.wait();
  return parse_http(raw);
}

// Blocks until the answer is complete. A test that must act while the request is open uses
// start_curl and finish_curl itself.
inline HttpResult curl(const std::string& url, std::vector<std::string> args) {
  auto child = start_curl(url, std::move(args));
  return finish_curl(child);
}

// One run of the host. The constructor starts it, and wait_ready must succeed before any request,
// since origin_ and token_ are empty until then.
class HostProcess {
 public:
  HostProcess(const std::filesystem::path& data_home, std::vector<std::string> args = {}) {
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    auto child = ChildProcess::spawn(host_program(), args, ChildOutput::Pipe);
    if (!child) throw std::runtime_error("the test host did not start: " + child.error().display());
    child_.emplace(std::move(*child));
    // The reader takes over the child's output, so the ready line and the later "dialog" lines
    // come through this one reader, in order.
    lines_.emplace(child_->take_stdout());
  }

  // The ready line's origin and token; false when the host never said it was ready.
  bool wait_ready() {
    auto line = lines_->next();
    if (!line || !line->starts_with("ready ")) return false;
    // Skips the 6 characters of "ready "; the rest of the line is a JSON object.
    auto ready = pairing::parse_json(line->substr(6), {});
    if (!ready || !ready->as_object()) return false;
    origin_ = *ready->as_object()->find("origin")->as_string();
    token_ = *ready->as_object()->find("token")->as_string();
    return true;
  }

  std::optional<std::string> next_line() { return lines_->next(); }
  platform::ExitStatus wait() { return *child_->wait(); }
  // SIGKILL, as a crash or a power cut stops the program; it still has to be waited for.
  void kill() { (void)child_->kill(); }

  const std::string& origin() const { return origin_; }
  const std::string& token() const { return token_; }
  std::string host_header() const { return origin_.substr(std::string("http://").size()); }

  std::vector<std::string> auth() const { return {"-H", "x-brisvale-token: " + token_}; }

  // The name goes into the URL as given, so a caller must percent-encode special characters; the
  // server decodes them.
  HttpResult invoke(const std::string& name, const std::string& json_args = "{}") {
    return post_json("/__brisvale/invoke/" + name, json_args);
  }

  HttpResult get(const std::string& path) { return curl(origin_ + path, auth()); }

  HttpResult post_json(const std::string& path, const std::string& body) {
    auto args = auth();
    // curl sends a POST because of --data-binary. It would read a body that starts with '@' as a
    // file name, which no JSON text does.
    args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", body});
    return curl(origin_ + path, args);
  }

 private:
  std::optional<ChildProcess> child_;
  std::optional<LineReader> lines_;
  std::string origin_;
  std::string token_;
};

}  // namespace brisvale::app::testhost
