/*
 * One mutex guards the queue and both closed flags, and two signals announce changes: the timer
 * wakes the reading coroutine, the condition variable a blocked sender. A send or a sender's close
 * changes the state under the lock, then posts a timer cancel to the reader's executor. After a
 * wake, receive looks at the state again, and MediaStreamBody::next counts the chunks against the
 * length due.
 */
#include "pairing/exec/media_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brisvale::pairing {

namespace asio = boost::asio;

std::shared_ptr<MediaChannel> MediaChannel::create(const asio::any_io_executor& reader, size_t capacity) {
  return std::make_shared<MediaChannel>(reader, capacity);
}

// With its expiry at the maximum, the timer in practice ends a wait only by being cancelled.
MediaChannel::MediaChannel(const asio::any_io_executor& reader, size_t capacity)
    : capacity_(capacity), wake_(reader, asio::steady_timer::time_point::max()) {}

MediaSend MediaChannel::try_send(MediaItem& item) {
  {
    std::lock_guard lock(mutex_);
    if (reader_closed_) return MediaSend::ReaderGone;
    if (queue_.size() >= capacity_) return MediaSend::Full;
    queue_.push_back(std::move(item));
  }
  wake_reader();
  return MediaSend::Sent;
}

void MediaChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    if (sender_closed_) return;
    sender_closed_ = true;
  }
  wake_reader();
}

void MediaChannel::wait_for_room(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  room_.wait_for(lock, limit, [&] { return reader_closed_ || queue_.size() < capacity_; });
}

bool MediaChannel::reader_gone() const {
  std::lock_guard lock(mutex_);
  return reader_closed_;
}

void MediaChannel::close_reader() {
  {
    std::lock_guard lock(mutex_);
    reader_closed_ = true;
    queue_.clear();
  }
  room_.notify_all();
}

size_t MediaChannel::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void MediaChannel::wake_reader() {
  // A cancel finds the reader's wait when it is waiting; otherwise it does nothing, and the
  // reader sees the new state when it next looks.
  asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

// A send between the check and the wait is not lost: its cancel is posted to the reader's strand
// and runs only after the coroutine has suspended.
asio::awaitable<std::optional<MediaItem>> MediaChannel::receive() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // Looked at before the closed flags, so items queued before close_sender are still
      // delivered.
      if (!queue_.empty()) {
        MediaItem item = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        co_return item;
      }
      if (sender_closed_ || reader_closed_) co_return std::nullopt;
    }
    // The timer only wakes the reader; how the wait ended is read from the queue and the flags.
    (void)co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    // Tells a cancelled coroutine from a sender's wake, since both end the timer wait.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  }
}

asio::awaitable<MediaStreamBody::Next> MediaStreamBody::next(std::vector<uint8_t>& chunk) {
  if (remaining_ == 0) co_return Next::Complete;
  std::optional<MediaItem> item = co_await channel_->receive();
  // With 8 bytes due, a chunk of 4 leaves 4; a following chunk of 5 fails.
  if (!item || !*item || (*item)->size() > remaining_) co_return Next::Failed;
  remaining_ -= (*item)->size();
  chunk = std::move(**item);
  co_return Next::Chunk;
}

}  // namespace brisvale::pairing
