// MediaChannel: the bounded hand-over of a streamed media answer from the job that reads the
// file (a blocking thread) to the reply body (a coroutine on the connection's strand).
//
// It holds at most `capacity` items; an item is a chunk of bytes or the read error that ends the
// stream. try_send never blocks: it places an item when a slot is free and says whether the
// channel was full or the reader has gone; a sender that found it full may wait, bounded, until
// the reader takes an item. The reader awaits the next item and is woken by each send; once the sender has closed its
// end and the queued items are taken, receive gives none. Either side closing is final. Both ends hold the channel by a
// shared handle.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/os_error.h"

namespace brisvale::pairing {

using MediaItem = std::expected<std::vector<uint8_t>, platform::OsError>;

enum class MediaSend : uint8_t { Sent, Full, ReaderGone };

class MediaChannel : public std::enable_shared_from_this<MediaChannel> {
 public:
  // `reader` is the executor (strand) of the coroutine that receives.
  static std::shared_ptr<MediaChannel> create(const boost::asio::any_io_executor& reader, size_t capacity);

  // Sender, from any thread. `item` is taken only when Sent.
  MediaSend try_send(MediaItem& item);
  // The sender is done; the reader sees the end once it has taken what is queued.
  void close_sender();
  // Returns once a slot is free or the reader has gone, or after `limit`; never on the reader's
  // executor (it blocks the calling thread).
  void wait_for_room(std::chrono::milliseconds limit);
  bool reader_gone() const;

  // Reader, on its executor. The next item, or none at the end of the stream or when the
  // awaiting coroutine is cancelled.
  boost::asio::awaitable<std::optional<MediaItem>> receive();
  // The reader is gone; later sends say so.
  void close_reader();

  size_t queued() const;

  MediaChannel(const boost::asio::any_io_executor& reader, size_t capacity);

 private:
  void wake_reader();

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<MediaItem> queue_;
  bool sender_closed_ = false;
  bool reader_closed_ = false;
  // Touched only on the reader's executor: the sender posts its cancel there.
  boost::asio::steady_timer wake_;
};

// The body of a streamed answer: the reading end of the channel and the bytes still due. The
// channel's reading end closes when the body is destroyed.
class MediaStreamBody {
 public:
  MediaStreamBody(std::shared_ptr<MediaChannel> channel, uint64_t length)
      : channel_(std::move(channel)), remaining_(length) {}
  MediaStreamBody(MediaStreamBody&&) noexcept = default;
  // The channel this body held loses its reader, as when the body is destroyed.
  MediaStreamBody& operator=(MediaStreamBody&& other) noexcept {
    if (this != &other) {
      if (channel_) channel_->close_reader();
      channel_ = std::move(other.channel_);
      remaining_ = other.remaining_;
    }
    return *this;
  }
  MediaStreamBody(const MediaStreamBody&) = delete;
  MediaStreamBody& operator=(const MediaStreamBody&) = delete;
  ~MediaStreamBody() {
    if (channel_) channel_->close_reader();
  }

  // The exact number of bytes still to come for the answer to be whole.
  uint64_t remaining() const { return remaining_; }

  enum class Next : uint8_t { Chunk, Complete, Failed };
  // The next chunk into `chunk`; Complete once every byte due has come; Failed on an error item,
  // on the end of the channel before that, or on a chunk longer than what is still due.
  boost::asio::awaitable<Next> next(std::vector<uint8_t>& chunk);

 private:
  std::shared_ptr<MediaChannel> channel_;
  uint64_t remaining_;
};

}  // namespace brisvale::pairing
