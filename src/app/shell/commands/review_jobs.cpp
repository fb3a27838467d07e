// The review commands: previews, the review overview, discarding one decision and confirming
// the folder's pending decisions.
#include <cstdint>
#include <string>
#include <utility>

#include "app/apply/run/apply_outcome.h"
#include "app/records/command_records.h"
#include "app/review/session_commands.h"
#include "app/shell/commands/command_bodies.h"
#include "app/views/previews.h"
#include "desktop/browser/browse_error.h"
#include "pairing/protocol/json_write.h"
#include "platform/base64.h"

namespace brisvale::app {
namespace {

std::unexpected<std::string> session_failure(const SessionCommandError& error) {
  return std::unexpected(display_session_command_error(error));
}

// What `image_preview` answers: the JPEG as a data URL, and its size in pixels.
struct ImagePreview {
  std::string data_url;
  uint32_t width = 0;
  uint32_t height = 0;
};

std::string write_image_preview(const ImagePreview& preview) {
  pairing::CompactJsonWriter out;
  out.begin_object();
  out.key("dataUrl");
  out.string(preview.data_url);
  out.key("width");
  out.u64(preview.width);
  out.key("height");
  out.u64(preview.height);
  out.end_object();
  return out.take();
}

}  // namespace

CommandOutcome image_preview_job(CommandInput& input) {
  auto detail = input.flag(2) ? PreviewDetail::Full : PreviewDetail::Thumbnail;
  auto preview = preview_image(*input.state->workspace, input.text(0), input.text(1), detail);
  if (!preview) return std::unexpected(std::string(desktop::display_browse_error(preview.error())));

  ImagePreview answer{.data_url = std::string(kJpegDataUrlPrefix), .width = preview->width, .height = preview->height};
  answer.data_url += platform::base64_encode(preview->jpeg);
  return write_image_preview(answer);
}

CommandOutcome session_overview_job(CommandInput& input) {
  auto overview = build_session_overview(*input.state->workspace, input.text(0));
  if (!overview) return session_failure(overview.error());
  return std::move(*overview);
}

CommandOutcome discard_pending_decision_job(CommandInput& input) {
  auto discarded = discard_decision(*input.state->workspace, input.text(0), input.text(1));
  if (!discarded) return session_failure(discarded.error());
  return std::string("null");
}

CommandOutcome confirm_pending_batch_job(CommandInput& input) {
  auto outcomes = confirm_pending_changes(*input.state->workspace, input.text(0), input.unsigned64(1));
  if (!outcomes) return session_failure(outcomes.error());
  // Reaching the engine is a success even when every item failed: those are items, not a
  // failure of the command.
  pairing::CompactJsonWriter out;
  out.begin_array();
  for (auto& outcome : *outcomes) write_batch_item(outcome_to_batch_item(std::move(outcome)), out);
  out.end_array();
  return out.take();
}

}  // namespace brisvale::app
