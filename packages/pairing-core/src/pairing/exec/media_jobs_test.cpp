#include "pairing/exec/media_jobs.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "pairing/test_support/control_bodies.h"
#include "pairing/test_support/fake_host.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

using namespace std::chrono_literals;
using test_support::kFolder;
using test_support::kSession;

// A file of two chunks whose first read gives its bytes and every later read fails.
class FailsAfterFirstRead final : public MediaFile {
 public:
  uint64_t size() const override { return 2 * kStreamChunkBytes; }
  std::expected<size_t, platform::OsError> read_at(std::span<uint8_t> buffer, uint64_t) override {
    if (reads_++ > 0) return std::unexpected(platform::OsError{EIO});
    std::fill(buffer.begin(), buffer.end(), uint8_t{7});
    return buffer.size();
  }

 private:
  int reads_ = 0;
};

// The read error has to wait for a slot like any chunk: with a reader that never takes the first
// chunk, the job gives up at the stall limit and still gives its permit back and closes its end.
TEST(StreamFileJob, AReadErrorBehindAReaderThatNeverReadsEndsAtTheStallLimit) {
  platform::TempDir dir = std::move(platform::TempDir::create("stream-job-").value());
  auto clock = std::make_shared<platform::ManualClock>(1'700'000'000);
  std::shared_ptr<PairingStore> store = open_pairing_store(dir.path(), clock).value();
  auto invitation = store->create_invitation(600, {kFolder}).value();
  auto device = store->redeem_invitation(invitation.token.view(), "Phone", 86400).value().value();
  auto host = std::make_shared<test_support::FakeHost>();
  host->answers()->folders = {kFolder};

  boost::asio::io_context reader;  // never run: nothing is ever taken from the channel
  auto channel = MediaChannel::create(reader.get_executor(), 1);
  PermitPool streams(1);
  StreamFileJob job{
      .file = std::make_unique<FailsAfterFirstRead>(),
      .start = 0,
      .end = 2 * kStreamChunkBytes - 1,
      .sender = channel,
      .store = store,
      .host = host,
      .credential = platform::SecretText::copy_of(device.credential.view()),
      .session_id = kSession,
      .folder_id = kFolder,
      .stream_permit = std::move(*streams.try_acquire()),
      .timings = StreamTimings{.stall_limit = 200ms},
  };
  ASSERT_EQ(streams.available(), 0u);
  auto ended = std::async(std::launch::async, [&job] { stream_file_job(std::move(job)); });
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(streams.available(), 1u);
  EXPECT_EQ(channel->queued(), 1u);  // the first chunk, never taken; the error found no room
}

}  // namespace
}  // namespace brisvale::pairing
