// WorkspaceHost: the desktop workspace as the phone side's DesktopHost. The pairing service
// holds it as its host; it reaches the very workspace object the window uses, so a decision made
// on the phone shows in the Review screen and a folder the window closes disappears for the phone.
//
// Every operation runs on a blocking worker of the pairing service. The workspace's mutexes are
// each taken for one short step and none is held when an operation returns: reading, hashing,
// rendering and encoding run without any of them. A poisoned mutex answers Unavailable, never a
// crash. Only set_decision, reset_session, create_folder and apply_batch wait for the workspace
// lock, and for at most 2 s; open_subfolder takes it inside the folder grant.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/workspace.h"
#include "pairing/exec/desktop_host.h"

namespace brisvale::app {

class WorkspaceHost final : public pairing::DesktopHost {
 public:
  explicit WorkspaceHost(SharedWorkspace workspace);

  DesktopWorkspace& workspace() const { return *workspace_; }

  std::expected<std::vector<pairing::DiscoveredSession>, pairing::HostError> discover_sessions(
      std::string_view device_id, const std::set<std::string>& source_ids) override;
  std::optional<std::string> resolve_session(std::string_view session_id) override;
  std::expected<pairing::ImagePage, pairing::HostError> load_image_page(std::string_view folder_id,
                                                                        std::string_view session_id,
                                                                        std::optional<std::string_view> cursor,
                                                                        uint32_t limit,
                                                                        std::optional<std::string_view> pile,
                                                                        int32_t utc_offset_minutes) override;
  std::expected<std::vector<std::string>, pairing::HostError> load_months(std::string_view folder_id,
                                                                          std::string_view session_id,
                                                                          int32_t utc_offset_minutes) override;
  std::expected<pairing::HostPreview, pairing::HostError> load_preview(std::string_view folder_id,
                                                                       std::string_view image_id,
                                                                       pairing::PreviewResolution resolution) override;
  std::expected<pairing::HostPreview, pairing::HostError> load_operation_preview(
      std::string_view folder_id, std::string_view operation_id) override;
  std::expected<pairing::OpenedMedia, pairing::HostError> open_media(std::string_view folder_id,
                                                                     std::string_view image_id) override;
  std::expected<std::string, pairing::HostError> load_hls_playlist(std::string_view folder_id,
                                                                   std::string_view image_id) override;
  std::expected<std::vector<uint8_t>, pairing::HostError> load_hls_segment(std::string_view folder_id,
                                                                           std::string_view image_id,
                                                                           uint32_t segment) override;
  pairing::SessionReply handle_session_request(std::string_view device_id, std::string_view folder_id,
                                               const pairing::ClientBody& body) override;

 private:
  SharedWorkspace workspace_;
};

}  // namespace brisvale::app
