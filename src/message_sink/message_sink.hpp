// Where code that answers the phone sends its messages: to the phone over the
// relay link, and to the window `controller`. The core loop has one sink over
// the application and Core; RelaySink (relay_link.hpp) serves code that holds
// only Core.
#pragma once

namespace zuli::protocol {
class Message;  // protocol/message.hpp; callers and sinks include it
}  // namespace zuli::protocol

namespace zuli {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // A message to the phone; dropped while no relay link runs.
  virtual void queue_message(protocol::Message message) = 0;
  // A message to the window `controller` as "relay-message".
  virtual void forward_to_ui(const protocol::Message& message) = 0;
};

}  // namespace zuli
