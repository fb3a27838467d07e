// Test support: control request bodies of every kind for the folder kFolder and its session,
// and a way to run a coroutine to its end on a context of its own. Header only.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "pairing/protocol/request_envelope.h"

namespace brisvale::pairing::test_support {

// The fake hosts resolve a session by cutting the "session-" prefix and looking up the rest among
// their folders, so kSession resolves only once a test has put kFolder there. kSession is built
// from kFolder and must stay defined after it.
inline const std::string kFolder = "0123456789abcdef0123456789abcdef";
inline const std::string kSession = "session-" + kFolder;

// Adds the quotes but escapes nothing, so a quote or backslash inside `s` would break the JSON
// around it.
inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Splices `members` in as raw text: a list of members without outer braces or a comma at either
// end. Empty `members` leaves a comma before the closing brace, which is not valid JSON.
inline std::string control_json(const std::string& members, const std::string& request_id = "r-1") {
  return "{\"version\":2,\"requestId\":" + quoted(request_id) + "," + members + "}";
}

inline std::string image_ref_json(const std::string& source_id = kFolder, const std::string& id = "img-1") {
  return "{\"source\":{\"kind\":\"computer\",\"id\":" + quoted(source_id) + "},\"id\":" + quoted(id) + "}";
}

// Two operations, op-1 on img-1 and op-2 on img-2. `source_id` goes into the batch's own source
// and into the image of both operations, so a foreign source is foreign throughout.
inline std::string batch_json(const std::string& source_id = kFolder, const std::string& session_id = kSession) {
  std::string ops;
  for (int i = 1; i <= 2; ++i) {
    if (i > 1) ops += ",";
    ops += "{\"id\":\"op-" + std::to_string(i) +
           "\",\"decision\":{\"image\":" + image_ref_json(source_id, "img-" + std::to_string(i)) +
           ",\"revision\":1,\"expectedImageRevision\":\"rev\",\"action\":\"delete\",\"destination\":null}}";
  }
  return "{\"id\":\"batch-1\",\"sessionId\":" + quoted(session_id) + ",\"source\":{\"kind\":\"computer\",\"id\":" +
         quoted(source_id) + "},\"expectedSessionRevision\":4,\"confirmedAt\":\"2024-05-01T10:00:00Z\","
         "\"operations\":[" + ops + "]}";
}

// The members of a request of each kind, on kSession.
inline std::string kind_members(const std::string& kind, const std::string& session = kSession,
                                const std::string& source = kFolder) {
  const std::string s = "\"sessionId\":" + quoted(session);
  if (kind == "list_sessions") return "\"type\":\"list_sessions\"";
  if (kind == "resume") return "\"type\":\"resume\"," + s + ",\"knownRevision\":1";
  if (kind == "list_images") return "\"type\":\"list_images\"," + s + ",\"cursor\":null,\"limit\":50";
  if (kind == "list_months") return "\"type\":\"list_months\"," + s;
  if (kind == "list_decisions") return "\"type\":\"list_decisions\"," + s + ",\"expectedRevision\":1,\"cursor\":null,\"limit\":10";
  if (kind == "preview") return "\"type\":\"preview\"," + s + ",\"image\":" + image_ref_json(source) + ",\"resolution\":\"thumbnail\"";
  if (kind == "set_decision") {
    return "\"type\":\"set_decision\"," + s + ",\"decision\":{\"image\":" + image_ref_json(source) +
           ",\"revision\":1,\"expectedImageRevision\":\"rev\",\"action\":\"delete\",\"destination\":null}";
  }
  // The two batch kinds carry the session inside the batch, not as a member beside the type.
  if (kind == "apply_batch") return "\"type\":\"apply_batch\",\"batch\":" + batch_json(source, session);
  if (kind == "batch_status") return "\"type\":\"batch_status\",\"batch\":" + batch_json(source, session);
  if (kind == "undo_operation") {
    return "\"type\":\"undo_operation\"," + s + ",\"operationId\":\"op-1\",\"undoRequestId\":\"u-1\",\"undoToken\":\"tok\"";
  }
  if (kind == "create_folder") return "\"type\":\"create_folder\"," + s + ",\"name\":\"Trips\"";
  if (kind == "reset_session") return "\"type\":\"reset_session\"," + s + ",\"expectedRevision\":1";
  if (kind == "open_subfolder") return "\"type\":\"open_subfolder\"," + s + ",\"destinationId\":\"Trips\"";
  if (kind == "operation_preview") return "\"type\":\"operation_preview\"," + s + ",\"operationId\":\"op-1\"";
  // An unknown kind gives no members, so control_json then yields text that does not parse.
  return "";
}

// Goes through the real decoder with the default session, source and request id. A kind missing
// from kind_members fails here, at value(), and not later in the test.
inline RequestEnvelope envelope_of(const std::string& kind) {
  return decode_request_envelope(control_json(kind_members(kind))).value();
}

template <typename T>
T run_to_end(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  // Must come before get(): only this thread drives the context, so get() would otherwise wait
  // forever. run() returns once the coroutine has finished, and get() then hands over its result
  // or rethrows its exception.
  io.run();
  return result.get();
}

}  // namespace brisvale::pairing::test_support
