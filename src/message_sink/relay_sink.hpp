// A MessageSink for code that holds only Core: messages go to the phone through
// send_to_relay (connection/relay_link.hpp), nothing goes to the windows.
#pragma once

#include "message_sink/message_sink.hpp"
#include "protocol/message.hpp"

namespace zuli {

struct Core;

class RelaySink final : public MessageSink {
 public:
  explicit RelaySink(Core& core) : core_(core) {}
  // To the phone; dropped while no relay link runs.
  void queue_message(protocol::Message message) override;
  // Does nothing.
  void forward_to_ui(const protocol::Message& message) override;

 private:
  Core& core_;
};

}  // namespace zuli
