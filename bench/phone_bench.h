// Shared by the benchmarks that play the phone against the real desktop host: a workspace in a
// temporary data folder with one granted photo folder, the pairing service on 127.0.0.1 with a
// paired device, and control requests sent with curl over TLS (curl's own timing, so starting
// curl is not counted). Header only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/test_support/served_workspace.h"
#include "desktop/test_support/image_fixtures.h"
#include "pairing/identity/identity_files.h"
#include "pairing/server/controller.h"
#include "pairing/test_support/command_output.h"
#include "pairing/test_support/test_tls.h"

namespace brisvale::bench {

namespace fs = std::filesystem;

// The JPEG with a comment segment after its start marker, so that every copy hashes differently.
inline desktop::test_support::Bytes with_comment(const desktop::test_support::Bytes& jpeg, int n) {
  const std::string text = "photo " + std::to_string(n);
  desktop::test_support::Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.push_back(0xFF);
  out.push_back(0xFE);
  desktop::test_support::put_u16_be(out, static_cast<uint16_t>(text.size() + 2));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Writes `count` photos into `folder` (made when missing) under a camera's names, IMG_0000.jpg
// on, each a copy of `jpeg` with a comment of its own; their paths in order, or what could not be
// written, so that no figure is taken over fewer photos than it names.
inline std::expected<std::vector<fs::path>, std::string> write_camera_photos(const fs::path& folder,
                                                                             const desktop::test_support::Bytes& jpeg,
                                                                             int count) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(folder.string() + ": " + error.message());
  std::vector<fs::path> written;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    const desktop::test_support::Bytes bytes = with_comment(jpeg, i);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return std::unexpected((folder / name).string() + " could not be written");
    written.push_back(folder / name);
  }
  return written;
}

struct ControlAnswer {
  std::string body;
  double seconds = -1;  // curl's total time
};

// What a paired phone needs to reach the service: its port on 127.0.0.1, the device's credential,
// the service's certificate as a PEM file to trust, and a folder for request bodies.
struct PhoneLink {
  std::string port;
  std::string credential;
  std::string pem;
  fs::path scratch;

  // One control request (the JSON members after "version" and "requestId").
  ControlAnswer control(const std::string& members, const std::string& request_id = "bench") const {
    const fs::path body = scratch / ("body-" + request_id + ".json");
    if (FILE* out = std::fopen(body.c_str(), "w")) {
      std::fputs(("{\"version\":2,\"requestId\":\"" + request_id + "\"," + members + "}").c_str(), out);
      std::fclose(out);
    }
    const std::string output = pairing::test_support::command_output(
        "curl -sS --max-time 120 --cacert " + pem + " --resolve localhost:" + port +
        ":127.0.0.1 -H 'content-type: application/json' -H 'authorization: Bearer " + credential +
        "' --data-binary @" + body.string() + " -w '\\n%{time_total}' https://localhost:" + port + "/v1/control");
    const size_t cut = output.rfind('\n');
    if (cut == std::string::npos) return ControlAnswer{output, -1};
    return ControlAnswer{output.substr(0, cut), std::atof(output.c_str() + cut + 1)};
  }
};

class PhoneBench {
 public:
  // Opens the workspace in `data`, grants `photos`, starts pairing and pairs one device.
  bool start(const fs::path& data, const fs::path& photos) {
    ::setenv("XDG_DATA_HOME", (data / "xdg").c_str(), 1);
    fs::create_directories(data / "xdg");
    data_ = data;
    auto served = app::test_support::serve_workspace(data / "app", {photos});
    if (!served) return fail(served.error());
    workspace_ = served->workspace;
    folder_id_ = served->folder_ids.front();
    controller_ = served->controller;
    const auto port = controller_->pairing_status_snapshot().port;
    if (!port) return fail("the pairing service has no port");
    link_.port = std::to_string(*port);
    link_.scratch = data;
    auto invitation = controller_->store()->create_invitation(600, {folder_id_});
    if (!invitation) return fail("invitation");
    auto device = controller_->store()->redeem_invitation(invitation->token.view(), "Bench phone", 3600);
    if (!device || !*device) return fail("pairing");
    link_.credential = std::string((*device)->credential.view());
    link_.pem = (data / "service.pem").string();
    pairing::test_support::command_output("openssl s_client -connect 127.0.0.1:" + link_.port +
                                     " -servername localhost </dev/null 2>/dev/null | openssl x509 -outform PEM > " +
                                     link_.pem);
    return true;
  }

  ~PhoneBench() {
    if (controller_) controller_->stop_pairing();
  }

  const std::string& folder_id() const { return folder_id_; }
  std::string session_id() const { return "session-" + folder_id_; }
  const app::SharedWorkspace& workspace() const { return workspace_; }
  const std::string& port() const { return link_.port; }
  const std::string& credential() const { return link_.credential; }

  // The service's certificate and private key as PEM texts, for an anchor server that presents
  // the very same identity.
  std::optional<pairing::test_support::IdentityPem> identity_pem() const {
    auto identity = pairing::open_pairing_identity(data_ / "app");
    if (!identity) return std::nullopt;
    return pairing::test_support::identity_pem(*identity);
  }

  const PhoneLink& link() const { return link_; }

  // One control request (the JSON members after "version" and "requestId").
  ControlAnswer control(const std::string& members, const std::string& request_id = "bench") const {
    return link_.control(members, request_id);
  }

 private:
  bool fail(const std::string& what) {
    std::fprintf(stderr, "phone bench: %s\n", what.c_str());
    return false;
  }

  fs::path data_;
  app::SharedWorkspace workspace_;
  std::shared_ptr<pairing::PairingController> controller_;
  std::string folder_id_;
  PhoneLink link_;
};

}  // namespace brisvale::bench
