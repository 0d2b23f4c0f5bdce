/*
 * Sends RelaySink's phone messages through send_to_relay on the referenced Core and discards every
 * window message.
 */
#include "message_sink/relay_sink.hpp"

#include "connection/relay_link.hpp"

#include <utility>

namespace zuli {

void RelaySink::queue_message(protocol::Message message) {
  send_to_relay(core_, std::move(message));
}

void RelaySink::forward_to_ui(const protocol::Message&) {}

}  // namespace zuli
