/*
 * Creates the shared poster cache and drops a folder's remembered failures, so that its videos may
 * be tried again. The purge works under the state lock and leaves renders in progress alone.
 */
#include "desktop/preview/poster_cache.h"

#include <algorithm>

namespace brisvale::desktop {

SharedPosterCache new_poster_cache(PosterRenderer render) {
  return std::make_shared<PosterCache>(std::move(render));
}

void purge_failed_posters(PosterCache& posters, std::string_view folder_id) {
  auto guard = posters.state.lock();
  if (!guard) return;
  std::deque<PosterKey>& failures = (*guard)->failures;
  std::erase_if(failures, [&](const PosterKey& key) { return key.folder_id == folder_id; });
}

}  // namespace brisvale::desktop
