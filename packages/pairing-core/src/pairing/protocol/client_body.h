// The phone's control requests: the fourteen kinds of ClientBody, how each is read from the
// request object, and the limits each must meet before anything acts on it.
//
// Reading checks only the kind of each value (all keys of a kind, no other key, null only for
// "cursor", optional keys left out rather than null); validate_client_body checks lengths,
// ranges and character rules. Neither says which key or rule failed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pairing/protocol/json_value.h"
#include "pairing/protocol/records.h"

namespace brisvale::pairing {

// The kinds, in declared order; each is named by its "type" tag.
namespace body {

struct ListSessions {
  static constexpr std::string_view kTag = "list_sessions";
  bool operator==(const ListSessions&) const = default;
};

struct Resume {
  static constexpr std::string_view kTag = "resume";
  std::string session_id;
  uint64_t known_revision = 0;
  bool operator==(const Resume&) const = default;
};

struct ListImages {
  static constexpr std::string_view kTag = "list_images";
  std::string session_id;
  std::optional<std::string> cursor;  // null: the first page
  uint32_t limit = 0;
  std::optional<std::string> pile;
  std::optional<int32_t> utc_offset_minutes;
  bool operator==(const ListImages&) const = default;
};

struct ListMonths {
  static constexpr std::string_view kTag = "list_months";
  std::string session_id;
  std::optional<int32_t> utc_offset_minutes;
  bool operator==(const ListMonths&) const = default;
};

struct ListDecisions {
  static constexpr std::string_view kTag = "list_decisions";
  std::string session_id;
  uint64_t expected_revision = 0;
  std::optional<std::string> cursor;
  uint32_t limit = 0;
  bool operator==(const ListDecisions&) const = default;
};

struct Preview {
  static constexpr std::string_view kTag = "preview";
  std::string session_id;
  ImageRef image;
  PreviewResolution resolution = PreviewResolution::Thumbnail;
  bool operator==(const Preview&) const = default;
};

struct SetDecision {
  static constexpr std::string_view kTag = "set_decision";
  std::string session_id;
  PendingDecision decision;
  bool operator==(const SetDecision&) const = default;
};

struct ApplyBatch {
  static constexpr std::string_view kTag = "apply_batch";
  pairing::ApplyBatch batch;
  bool operator==(const ApplyBatch&) const = default;
};

struct BatchStatus {
  static constexpr std::string_view kTag = "batch_status";
  pairing::ApplyBatch batch;
  bool operator==(const BatchStatus&) const = default;
};

struct UndoOperation {
  static constexpr std::string_view kTag = "undo_operation";
  std::string session_id;
  std::string operation_id;
  std::string undo_request_id;
  std::string undo_token;
  bool operator==(const UndoOperation&) const = default;
};

struct CreateFolder {
  static constexpr std::string_view kTag = "create_folder";
  std::string session_id;
  std::string name;  // trimmed by validate_client_body
  bool operator==(const CreateFolder&) const = default;
};

struct ResetSession {
  static constexpr std::string_view kTag = "reset_session";
  std::string session_id;
  uint64_t expected_revision = 0;
  bool operator==(const ResetSession&) const = default;
};

struct OpenSubfolder {
  static constexpr std::string_view kTag = "open_subfolder";
  std::string session_id;
  std::string destination_id;
  bool operator==(const OpenSubfolder&) const = default;
};

struct OperationPreview {
  static constexpr std::string_view kTag = "operation_preview";
  std::string session_id;
  std::string operation_id;
  bool operator==(const OperationPreview&) const = default;
};

}  // namespace body

using ClientBody =
    std::variant<body::ListSessions, body::Resume, body::ListImages, body::ListMonths, body::ListDecisions,
                 body::Preview, body::SetDecision, body::ApplyBatch, body::BatchStatus, body::UndoOperation,
                 body::CreateFolder, body::ResetSession, body::OpenSubfolder, body::OperationPreview>;

// A request object that is not one of the kinds, or whose values are not of their kinds.
enum class ClientBodyError : uint8_t { Unreadable };

std::string display_client_body_error(ClientBodyError error);

// The variant index of a "type" tag.
std::expected<size_t, ClientBodyError> visit_client_body_tag(std::string_view tag);

// Reads the request object without its "version" and "requestId".
std::expected<ClientBody, ClientBodyError> deserialize_client_body(JsonObject object);

// True when every check of the request's kind holds. A create_folder name is replaced by its
// trimmed form.
bool validate_client_body(ClientBody& body);

// The "type" tag of a body.
std::string_view client_body_tag(const ClientBody& body);

// The JSON string of the resolution's word.
JsonValue preview_resolution_to_json(PreviewResolution resolution);

}  // namespace brisvale::pairing
