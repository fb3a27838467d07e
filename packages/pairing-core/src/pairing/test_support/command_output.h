// Test support: the standard output of a shell command (curl, openssl, ffprobe, wrk), read to
// its end. Header only; never part of the library.
#pragma once

#include <cstdio>
#include <string>

namespace brisvale::pairing::test_support {

inline std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace brisvale::pairing::test_support
