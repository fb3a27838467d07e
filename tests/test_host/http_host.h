// HttpHost: the test host's loopback HTTP server.
//
// It binds 127.0.0.1 on a free port and serves, to requests that carry the token in
// "x-brisvale-token", name the exact Host "127.0.0.1:PORT" and carry no Origin but the host's own
// (anything else: 403 with no body; no CORS header is ever sent):
//   GET  /__brisvale/shell.js          the script that marks the page for the HTTP transport
//   POST /__brisvale/invoke/{name}     the command, through the same dispatch_command as the
//                                      window, on the host's main thread; answer 200 with the
//                                      envelope {"ok":true,"value":…} or {"ok":false,"error":…}
//   POST /__brisvale/test/picker       the folder picker's next answers: a JSON array of paths
//                                      (chosen), null (cancelled) or {"notLocal":true}
//   POST /__brisvale/test/launcher     {"answer":"handler"|"xdg-open"|"nothing"}: who the file
//                                      manager's launch says took each location on
//   GET  /__brisvale/test/launches     the locations the file manager was started on
//   GET  /__brisvale/test/dialogs      the message dialogs shown, [{"title","text"}]
//   POST /__brisvale/test/release-setup  lets a held setup hook run
//   GET  anything else                 the embedded asset set, the page with its policy
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/assets/embedded_asset.h"
#include "host_shell.h"

namespace brisvale::app::testhost {

struct HttpHostOptions {
  AssetSet assets;
  std::string token;  // 64 lower-case hexadecimal digits
  std::function<void()> release_setup;
};

class HttpHost {
 public:
  HttpHost(HostShell& shell, HttpHostOptions options);
  ~HttpHost();

  // Binds 127.0.0.1 on a free port and starts accepting on a thread of its own.
  uint16_t start();
  std::string origin() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisvale::app::testhost
