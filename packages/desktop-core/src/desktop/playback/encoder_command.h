// The ffmpeg HLS encoder: its exact command line and its start.
//
// An encoder started at segment K seeks to second 2K, offsets its time stamps by 2K and numbers
// its first segment K, so that segment K covers the same seconds as it would for an encoder
// started at 0. Key frames are forced every segment length. The encoder reads the video through an
// inherited descriptor opened beneath its folder and runs in the session folder, writing relative
// names, so no character of the data folder's path reaches its output template.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace brisvale::desktop {

// ffmpeg's arguments (without the program itself) for an encoder reading `video` and writing
// segments from `start_segment` on into its working directory.
std::vector<std::string> hls_encoder_args(const std::filesystem::path& video, uint32_t start_segment);

// Starts the encoder on the video that `video_fd` holds open, in `folder`, with every standard
// stream on the null device; does not wait for it.
std::expected<platform::ChildProcess, platform::OsError> start_hls_encoder(
    const std::filesystem::path& ffmpeg, int video_fd, const std::filesystem::path& folder, uint32_t start_segment);

// The encoder starter that playback installs: start_hls_encoder with its arguments unchanged.
std::expected<platform::ChildProcess, platform::OsError> call_start_hls_encoder(
    const std::filesystem::path& ffmpeg, int video_fd, const std::filesystem::path& folder, uint32_t start_segment);

}  // namespace brisvale::desktop
