/*
 * Maps the enumerations to their JSON words and back through one table each, so that writing and
 * reading cannot drift apart where both directions exist. The public functions only pick the
 * table; word_of and match_word do the search, row by row. A new enumerator needs a row in its
 * table as well as its declaration.
 */
#include "pairing/protocol/records.h"

#include <array>
#include <utility>

namespace brisvale::pairing {

namespace {

// N has to equal the number of rows. Too many rows do not compile, but too few leave rows of
// enumerator zero with an empty word, which match_word would then find for an empty text.
template <typename Enum, size_t N>
using WordTable = std::array<std::pair<Enum, std::string_view>, N>;

constexpr WordTable<SourceKind, 5> kSourceKindWords{{
    {SourceKind::Computer, "computer"},
    {SourceKind::PhoneLibrary, "phone_library"},
    {SourceKind::OnedrivePersonal, "onedrive_personal"},
    {SourceKind::GooglePhotosPicker, "google_photos_picker"},
    {SourceKind::ImportedCollection, "imported_collection"},
}};
constexpr WordTable<DestinationKind, 3> kDestinationKindWords{{
    {DestinationKind::Folder, "folder"},
    {DestinationKind::Album, "album"},
    {DestinationKind::ImportGroup, "import_group"},
}};
constexpr WordTable<DecisionAction, 3> kDecisionActionWords{{
    {DecisionAction::Keep, "keep"},
    {DecisionAction::Skip, "skip"},
    {DecisionAction::Delete, "delete"},
}};
constexpr WordTable<PreviewResolution, 3> kPreviewResolutionWords{{
    {PreviewResolution::Thumbnail, "thumbnail"},
    {PreviewResolution::Detail, "detail"},
    {PreviewResolution::Full, "full"},
}};
constexpr WordTable<ImageKind, 2> kImageKindWords{{
    {ImageKind::Photo, "photo"},
    {ImageKind::Video, "video"},
}};

template <typename Enum, size_t N>
std::string_view word_of(const WordTable<Enum, N>& table, Enum value) {
  for (const auto& [v, word] : table) {
    if (v == value) return word;
  }
  // Reached only for a value without a row; the first row's word is returned then, so an unlisted
  // SourceKind would be written as "computer".
  return table[0].second;
}

// Compares whole words byte for byte, so "Keep" or "keep " finds nothing. A miss is reported as
// nullopt, not replaced by a default as in word_of.
template <typename Enum, size_t N>
std::optional<Enum> match_word(const WordTable<Enum, N>& table, std::string_view word) {
  for (const auto& [v, w] : table) {
    if (w == word) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string_view source_kind_word(SourceKind kind) { return word_of(kSourceKindWords, kind); }
std::string_view destination_kind_word(DestinationKind kind) {
  return word_of(kDestinationKindWords, kind);
}
std::string_view decision_action_word(DecisionAction action) {
  return word_of(kDecisionActionWords, action);
}
std::string_view preview_resolution_word(PreviewResolution resolution) {
  return word_of(kPreviewResolutionWords, resolution);
}
std::string_view image_kind_word(ImageKind kind) { return word_of(kImageKindWords, kind); }

std::optional<SourceKind> match_source_kind(std::string_view word) {
  return match_word(kSourceKindWords, word);
}
std::optional<DestinationKind> match_destination_kind(std::string_view word) {
  return match_word(kDestinationKindWords, word);
}
std::optional<DecisionAction> match_decision_action(std::string_view word) {
  return match_word(kDecisionActionWords, word);
}
std::optional<PreviewResolution> match_preview_resolution(std::string_view word) {
  return match_word(kPreviewResolutionWords, word);
}

}  // namespace brisvale::pairing
