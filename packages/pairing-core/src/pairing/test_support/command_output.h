// Test support: the standard output of a shell command (curl, openssl, ffprobe, wrk), read to
// its end. Header only; never part of the library.
#pragma once

#include <cstdio>
#include <cstdint>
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

// The raw bytes that openssl s_client, trusting only `ca_file`, receives on 127.0.0.1:`port` after
// it sent the contents of `request_file`, read until the service closes the connection.
inline std::string openssl_exchange(uint16_t port, const std::string& ca_file, const std::string& request_file) {
  return command_output("timeout 20 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port) +
                        " -servername localhost -CAfile " + ca_file + " -verify_return_error < " + request_file +
                        " 2>/dev/null");
}

}  // namespace brisvale::pairing::test_support
