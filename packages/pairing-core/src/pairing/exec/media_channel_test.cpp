#include "pairing/exec/media_channel.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

namespace brisvale::pairing {
namespace {

using Clock = std::chrono::steady_clock;

MediaItem chunk_of(uint8_t byte) { return std::vector<uint8_t>(4, byte); }

// A sender that found the channel full waits only until the reader takes an item, and at most
// its limit when nobody reads; a gone reader ends the wait too.
TEST(MediaChannelTest, AFullChannelsSenderWaitsUntilASlotIsFree) {
  boost::asio::io_context reader;
  auto channel = MediaChannel::create(reader.get_executor(), 1);
  MediaItem first = chunk_of(1);
  ASSERT_EQ(channel->try_send(first), MediaSend::Sent);
  MediaItem second = chunk_of(2);
  ASSERT_EQ(channel->try_send(second), MediaSend::Full);

  // Nobody reads: the wait ends at its limit.
  auto start = Clock::now();
  channel->wait_for_room(std::chrono::milliseconds(50));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

  // The reader takes the first item: a long wait ends at once.
  auto received = boost::asio::co_spawn(reader, channel->receive(), boost::asio::use_future);
  std::thread run([&] { reader.run(); });
  start = Clock::now();
  channel->wait_for_room(std::chrono::seconds(30));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  run.join();
  auto item = received.get();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((**item)[0], 1);
  EXPECT_EQ(channel->try_send(second), MediaSend::Sent);

  // Full again, and the reader goes: the wait ends at once and the send says so.
  MediaItem third = chunk_of(3);
  ASSERT_EQ(channel->try_send(third), MediaSend::Full);
  std::thread leave([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    channel->close_reader();
  });
  start = Clock::now();
  channel->wait_for_room(std::chrono::seconds(30));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  leave.join();
  EXPECT_EQ(channel->try_send(third), MediaSend::ReaderGone);
}

// A body replaced by another lets go of its channel as a destroyed one does: the sender of the
// old channel learns that nobody will read, the new one still has its reader.
TEST(MediaChannelTest, AReplacedStreamBodyClosesItsReader) {
  boost::asio::io_context reader;
  auto old_channel = MediaChannel::create(reader.get_executor(), 4);
  auto new_channel = MediaChannel::create(reader.get_executor(), 4);
  MediaStreamBody body(old_channel, 8);
  body = MediaStreamBody(new_channel, 8);
  MediaItem item = chunk_of(1);
  EXPECT_EQ(old_channel->try_send(item), MediaSend::ReaderGone);
  EXPECT_EQ(new_channel->try_send(item), MediaSend::Sent);
}

}  // namespace
}  // namespace brisvale::pairing
