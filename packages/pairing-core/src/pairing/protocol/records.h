// The value records in which the phone and the desktop speak about photos and decisions, with
// their enumerations and the enumerations' JSON words.
//
// Records own their texts (UTF-8) and compare field by field, texts byte for byte. Reading them
// from JSON is record_read.h, writing them as stored compact text is record_write.h, and the
// checks of their content are field_checks.h: a record that was read has not been checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisvale::pairing {

enum class SourceKind : uint8_t { Computer, PhoneLibrary, OnedrivePersonal, GooglePhotosPicker, ImportedCollection };
enum class DestinationKind : uint8_t { Folder, Album, ImportGroup };
enum class DecisionAction : uint8_t { Keep, Skip, Delete };
enum class PreviewResolution : uint8_t { Thumbnail, Detail, Full };
enum class ImageKind : uint8_t { Photo, Video };

// The JSON word of each value ("computer", "import_group", "keep", "thumbnail", "video").
std::string_view source_kind_word(SourceKind kind);
std::string_view destination_kind_word(DestinationKind kind);
std::string_view decision_action_word(DecisionAction action);
std::string_view preview_resolution_word(PreviewResolution resolution);
std::string_view image_kind_word(ImageKind kind);

// The value whose word equals the text exactly (no trimming, no case folding).
std::optional<SourceKind> match_source_kind(std::string_view word);
std::optional<DestinationKind> match_destination_kind(std::string_view word);
std::optional<DecisionAction> match_decision_action(std::string_view word);
std::optional<PreviewResolution> match_preview_resolution(std::string_view word);

struct SourceRef {
  SourceKind kind = SourceKind::Computer;
  std::string id;
  bool operator==(const SourceRef&) const = default;
};

struct ImageRef {
  SourceRef source;
  std::string id;
  bool operator==(const ImageRef&) const = default;
};

struct DestinationRef {
  DestinationKind kind = DestinationKind::Folder;
  std::string id;
  bool operator==(const DestinationRef&) const = default;
};

struct PendingDecision {
  ImageRef image;
  uint64_t revision = 0;
  std::string expected_image_revision;
  DecisionAction action = DecisionAction::Keep;
  std::optional<DestinationRef> destination;
  bool operator==(const PendingDecision&) const = default;
};

struct PlannedOperation {
  std::string id;
  PendingDecision decision;
  bool operator==(const PlannedOperation&) const = default;
};

struct ApplyBatch {
  std::string id;
  std::string session_id;
  SourceRef source;
  uint64_t expected_session_revision = 0;
  std::string confirmed_at;
  std::vector<PlannedOperation> operations;
  bool operator==(const ApplyBatch&) const = default;
};

struct DiscoveredDestination {
  DestinationRef destination;
  std::string name;
  bool operator==(const DiscoveredDestination&) const = default;
};

struct DiscoveredSession {
  std::string session_id;
  SourceRef source;
  std::string name;
  std::vector<DiscoveredDestination> destinations;
  bool operator==(const DiscoveredSession&) const = default;
};

// One entry of the phone's image listing. `kind` unset means a photo; `container`, `playable`
// and `duration_ms` belong to videos only.
struct ListedImage {
  ImageRef image;
  std::string filename;
  std::string revision;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<ImageKind> kind;
  std::optional<std::string> container;
  std::optional<bool> playable;
  std::optional<uint64_t> duration_ms;
  std::optional<uint64_t> size_bytes;
  bool operator==(const ListedImage&) const = default;
};

// One page of a session's images as the desktop hands it over.
struct ImagePage {
  std::vector<ListedImage> images;
  std::optional<std::string> next_cursor;
  std::optional<uint32_t> total_count;
  bool operator==(const ImagePage&) const = default;
};

}  // namespace brisvale::pairing
