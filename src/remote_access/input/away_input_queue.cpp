// The worker's queue: at most kAwayInputQueueMax requests, one reader, closed
// when every sender or the reader is gone.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "remote_access/input/away_input.hpp"

namespace zuli {
namespace detail {

struct AwayInputChannel {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<AwayInputRequest> queued;
  std::size_t senders = 0;
  bool reader_gone = false;
};

// Counts the senders that share a channel: the channel closes for the reader
// when the last of them is dropped.
struct AwayInputSenderCount {
  explicit AwayInputSenderCount(std::shared_ptr<AwayInputChannel> c) : channel(std::move(c)) {
    std::lock_guard guard(channel->lock);
    ++channel->senders;
  }
  ~AwayInputSenderCount() {
    {
      std::lock_guard guard(channel->lock);
      --channel->senders;
    }
    channel->ready.notify_all();
  }
  AwayInputSenderCount(const AwayInputSenderCount&) = delete;
  AwayInputSenderCount& operator=(const AwayInputSenderCount&) = delete;
  std::shared_ptr<AwayInputChannel> channel;
};

}  // namespace detail

namespace {

// The sender's shared channel is wrapped so that the count drops with the
// last copy of the sender.
std::shared_ptr<detail::AwayInputChannel> counted(std::shared_ptr<detail::AwayInputChannel> c) {
  auto count = std::make_shared<detail::AwayInputSenderCount>(c);
  return std::shared_ptr<detail::AwayInputChannel>(count, count->channel.get());
}

}  // namespace

AwayInputSender::AwayInputSender(std::shared_ptr<detail::AwayInputChannel> channel)
    : channel_(counted(std::move(channel))) {}

namespace {

// A text longer than the worker takes is kept only as far as the worker needs
// to see that it is too long: the first kAwayTextMaxChars + 1 scalar values.
void cut_long_text(AwayInputRequest& request) {
  auto* text = request.message.get_if<protocol::AwayText>();
  if (text == nullptr || text->text.size() <= kAwayTextMaxChars) return;
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < text->text.size(); ++i) {
    if ((static_cast<unsigned char>(text->text[i]) & 0xC0) == 0x80) continue;
    if (++scalars > kAwayTextMaxChars + 1) {
      text->text.resize(i);
      text->text.shrink_to_fit();
      return;
    }
  }
}

}  // namespace

bool AwayInputSender::send(AwayInputRequest request) const {
  if (!channel_) return false;
  cut_long_text(request);
  {
    std::lock_guard guard(channel_->lock);
    if (channel_->reader_gone || channel_->queued.size() >= kAwayInputQueueMax) return false;
    channel_->queued.push_back(std::move(request));
  }
  channel_->ready.notify_one();
  return true;
}

AwayInputReceiver::AwayInputReceiver(std::shared_ptr<detail::AwayInputChannel> channel)
    : channel_(std::move(channel)) {}

AwayInputReceiver::~AwayInputReceiver() {
  if (!channel_) return;
  std::lock_guard guard(channel_->lock);
  channel_->reader_gone = true;
  channel_->queued.clear();
}

std::optional<AwayInputRequest> AwayInputReceiver::recv() {
  if (!channel_) return std::nullopt;
  std::unique_lock guard(channel_->lock);
  channel_->ready.wait(guard, [&] { return !channel_->queued.empty() || channel_->senders == 0; });
  if (channel_->queued.empty()) return std::nullopt;
  AwayInputRequest request = std::move(channel_->queued.front());
  channel_->queued.pop_front();
  return request;
}

AwayInputQueue make_away_input_queue() {
  auto channel = std::make_shared<detail::AwayInputChannel>();
  return AwayInputQueue{.sender = AwayInputSender(channel), .receiver = AwayInputReceiver(channel)};
}

}  // namespace zuli
