// The poster cache state shared by every open folder: which video posters failed (so they are
// not tried again until the video changes), which are being made right now, and the counter on
// which threads wait for a poster being made by another thread.
//
// This module holds the state and the purge of a folder's failures; rendering a poster and the
// wait-and-render protocol over this state belong to the poster renderer and the preview service.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/poisonable.h"

namespace brisvale::desktop {

// One poster attempt: a video of a folder in one state (its version tag).
struct PosterKey {
  std::string folder_id;
  std::string image_id;
  std::string version_tag;

  auto operator<=>(const PosterKey&) const = default;
};

// Encoded image bytes of one poster frame (JPEG or PNG), or none when none could be made.
using PosterBytes = std::vector<uint8_t>;
// Called with the video's absolute path (the name the desktop's thumbnail cache knows it by), a
// descriptor of the video opened beneath its folder (what is read; it is the caller's), and the
// requested edge length in pixels.
using PosterRenderer =
    std::function<std::optional<PosterBytes>(const std::filesystem::path& video, int video_fd, uint32_t size_px)>;

inline constexpr size_t kMaxPosterFailures = 512;

struct PosterState {
  // Failed attempts, oldest first, at most kMaxPosterFailures.
  std::deque<PosterKey> failures;
  // Attempts whose poster is being made right now.
  std::set<PosterKey> rendering;
};

struct PosterCache {
  explicit PosterCache(PosterRenderer renderer) : render(std::move(renderer)) {}

  PosterRenderer render;
  platform::Poisonable<PosterState> state;
  // Bumped after every finished render; waiters block on it outside the mutex.
  std::atomic<uint32_t> wake{0};
};

using SharedPosterCache = std::shared_ptr<PosterCache>;

SharedPosterCache new_poster_cache(PosterRenderer render);

// Removes every failure of that folder, keeping the others in order; a poisoned mutex is left
// untouched.
void purge_failed_posters(PosterCache& posters, std::string_view folder_id);

}  // namespace brisvale::desktop
