// Test support for the poster and playback tests: small shell scripts standing in for ffmpeg,
// short clips made with ffmpeg's generated sources, and looks at /proc for the processes and
// threads a test left behind. Header only; never part of the library.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace brisvale::desktop::test_support {

// Writes an executable /bin/sh script with `body` after the "#!" line.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The file's text; empty when it cannot be read (a /proc entry of a process that just ended).
inline std::string read_text(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

// Runs a program to its end; true when it exited with 0.
inline bool run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto child = platform::ChildProcess::spawn(program, args, platform::ChildOutput::Null);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

// A tiny H.264 + AAC MP4 of `seconds` at `frame_rate` (such as "30000/1001"), 160×90.
inline bool make_test_clip(const std::filesystem::path& ffmpeg, const std::filesystem::path& out,
                           const std::string& frame_rate, double seconds,
                           const std::string& size = "160x90") {
  const std::string length = std::to_string(seconds);
  return run_to_end(ffmpeg, {"-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                             "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + frame_rate,
                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                             "-t", length, "-c:v", "libx264", "-preset", "ultrafast",
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", out.string()});
}

// Processes whose parent is this process.
inline std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // After ") " come the state letter and the parent's pid.
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
    if (parent == ::getpid()) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// Threads of this process with the given name.
inline int threads_named(const std::string& name) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (read_text(entry.path() / "comm") == name + "\n") ++count;
  }
  return count;
}

// Polls `done` every 10 ms until it holds or `limit` passed; its last answer.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace brisvale::desktop::test_support
