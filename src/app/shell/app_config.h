// The application's configuration, fixed at build time: its identity, its one window and the
// content security policy of its page. Nothing here is read from a file or changed at run time.
#pragma once

#include <string>
#include <string_view>

namespace brisvale::app {

inline constexpr std::string_view kProductName = "Brisvale";
inline constexpr std::string_view kAppVersion = "0.1.0";
inline constexpr std::string_view kAppIdentifier = "app.brisvale.desktop";
inline constexpr std::string_view kPackageName = "brisvale-desktop";
inline constexpr std::string_view kPackageDescription = "Brisvale desktop companion";

// The operating system's name as `runtime_info` reports it.
inline constexpr std::string_view kPlatformName = "linux";

struct WindowConfig {
  std::string_view label;
  std::string_view content;  // a key of the embedded asset set, without its leading "/"
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
};

inline constexpr WindowConfig kMainWindow{"main", "index.html", kProductName, 1100, 800, 600, 600};

// The window's page is served from this origin by the custom scheme below.
inline constexpr std::string_view kAppScheme = "brisvale";
inline constexpr std::string_view kAppOrigin = "brisvale://localhost";

// Path prefixes below the page's origin that belong to the shell rather than the asset set.
inline constexpr std::string_view kInvokePathPrefix = "/__brisvale/invoke/";

// The content security policy of the page served from `origin` (no trailing "/"): everything
// from the page's own origin, inline styles, images also from "data:" URLs, and connections
// only to the shell's command endpoint. The page's script comes from its own origin; the shell's
// own script is injected as a user script, which the policy does not govern.
std::string content_security_policy(std::string_view origin);

}  // namespace brisvale::app
