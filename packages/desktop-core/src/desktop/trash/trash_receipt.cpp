/*
 * Converts between TrashProvider values and their stored words, with both directions scanning one
 * table so that a word written for a listed provider reads back as that provider.
 */
#include "desktop/trash/trash_receipt.h"

#include <array>
#include <utility>

namespace brisvale::desktop {
namespace {

constexpr std::array<std::pair<TrashProvider, std::string_view>, 3> kProviderWords = {{
    {TrashProvider::UserTrash, "user_trash"},
    {TrashProvider::VolumeTrash, "volume_trash"},
    {TrashProvider::Staged, "staged"},
}};

}  // namespace

std::string_view trash_provider_word(TrashProvider provider) {
  for (const auto& [known, word] : kProviderWords) {
    if (known == provider) return word;
  }
  // Reached only by a value that has no row in the table.
  return "staged";
}

std::optional<TrashProvider> match_trash_provider(std::string_view word) {
  for (const auto& [provider, known] : kProviderWords) {
    if (known == word) return provider;
  }
  return std::nullopt;
}

}  // namespace brisvale::desktop
