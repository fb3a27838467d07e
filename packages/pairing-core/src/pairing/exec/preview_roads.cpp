/*
 * Answers preview requests: a road packs the host call into a callable, runs it as one blocking
 * job and builds the reply from the outcome with the shared cache, limits and clock. The roads
 * differ in the host call and in the image they name. `shared` and `device` are references that
 * are read again after the job, so both must outlive the wait.
 */
#include "pairing/exec/preview_roads.h"

#include "pairing/exec/pairing_job.h"
#include "pairing/protocol/preview_reply.h"

namespace brisvale::pairing {

using boost::asio::awaitable;

namespace {

// The preview job's outcome as the preview reply takes it: no answer when the job did not run to
// its end.
HostPreviewAnswer preview_answer(
    JobOutcome<std::expected<HostPreview, HostError>> outcome) {
  // A refused, stopped or broken-off job becomes nullopt, while an error from the host itself
  // passes through as an answer, so the reply can tell the two apart.
  if (!outcome) return std::nullopt;
  return std::move(*outcome);
}

PreviewReplyLimits limits_of(const ServiceConfig& config) {
  return PreviewReplyLimits{config.max_preview_bytes, config.preview_lifetime_secs};
}

}  // namespace

awaitable<HttpResponse> preview_road(std::string request_id, const ServiceShared& shared, const CredentialCheck& device,
                                std::string folder_id, body::Preview request) {
  // The callable owns what it uses, because the job may run on after this coroutine has stopped
  // waiting. The ids are copied and not moved, since the reply needs them again.
  auto job = [host = shared.host, folder_id, image_id = request.image.id, resolution = request.resolution] {
    return host->load_preview(folder_id, image_id, resolution);
  };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  co_return reply_preview_ready(*shared.preview_cache, limits_of(shared.config), *shared.clock,
                                PreviewRequest{device.device_id, folder_id, request_id, request.session_id,
                                               request.image, request.resolution},
                                preview_answer(std::move(outcome)));
}

awaitable<HttpResponse> operation_preview_road(std::string request_id, const ServiceShared& shared,
                                          const CredentialCheck& device, std::string folder_id,
                                          body::OperationPreview request) {
  auto job = [host = shared.host, folder_id, operation_id = request.operation_id] {
    return host->load_operation_preview(folder_id, operation_id);
  };
  auto outcome = co_await run_pairing_job(shared.jobs, *shared.blocking, std::move(job));
  const ImageRef image{SourceRef{SourceKind::Computer, folder_id}, request.operation_id};
  co_return reply_preview_ready(*shared.preview_cache, limits_of(shared.config), *shared.clock,
                                PreviewRequest{device.device_id, folder_id, request_id, request.session_id, image,
                                               PreviewResolution::Thumbnail},
                                preview_answer(std::move(outcome)));
}

}  // namespace brisvale::pairing
