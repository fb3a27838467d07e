// Invocation: one command call from the page, as the shell hands it to the dispatcher: the name,
// the payload (JSON argument text or raw bytes) and the one-shot reply channel.
//
// Every invocation gets exactly one reply. The channel sends the failure kWorkspaceUnavailable
// when it is dropped without a reply, so no path can leave the page waiting forever.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brisvale::app {

// The argument text as the page sent it (normally a JSON object).
struct JsonPayload {
  std::string text;
};

// A raw byte payload instead of JSON arguments.
struct BytesPayload {
  std::vector<uint8_t> bytes;
};

using InvokePayload = std::variant<JsonPayload, BytesPayload>;

// A reply: on success `json` is the result's compact JSON text; on failure it is the failure
// value, a JSON string.
struct CommandReply {
  bool ok = false;
  std::string json;

  static CommandReply success(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandReply failure(std::string_view sentence);
};

// The envelope the page reads: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_envelope(const CommandReply& reply);

class ReplyChannel {
 public:
  using Sink = std::move_only_function<void(CommandReply)>;

  explicit ReplyChannel(Sink sink) : sink_(std::move(sink)) {}
  ReplyChannel(ReplyChannel&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  ReplyChannel& operator=(ReplyChannel&&) = delete;
  ReplyChannel(const ReplyChannel&) = delete;
  ~ReplyChannel();

  // Sends the one reply; later calls do nothing.
  void send(CommandReply reply);
  void succeed(std::string json_text) { send(CommandReply::success(std::move(json_text))); }
  void fail(std::string_view sentence) { send(CommandReply::failure(sentence)); }

 private:
  Sink sink_;
};

struct Invocation {
  std::string name;
  InvokePayload payload;
  ReplyChannel reply;
};

}  // namespace brisvale::app
