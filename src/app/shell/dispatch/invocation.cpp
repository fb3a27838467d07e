#include "app/shell/dispatch/invocation.h"

#include "app/shell/shell_texts.h"
#include "pairing/protocol/json_write.h"

namespace brisvale::app {

CommandReply CommandReply::failure(std::string_view sentence) {
  std::string json;
  pairing::append_json_string(json, sentence);
  return {false, std::move(json)};
}

std::string reply_envelope(const CommandReply& reply) {
  std::string out = reply.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
  out += reply.json;
  out += '}';
  return out;
}

ReplyChannel::~ReplyChannel() {
  if (sink_) send(CommandReply::failure(kWorkspaceUnavailable));
}

void ReplyChannel::send(CommandReply reply) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  try {
    sink(std::move(reply));
  } catch (...) {
    // The page has gone (its view or connection closed); nobody is left to answer.
  }
}

}  // namespace brisvale::app
