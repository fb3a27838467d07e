/*
 * Gets a still image by running ffmpeg as a child process, and turns to the thumbnail cache when
 * ffmpeg is absent or yields nothing. Each run has a reader thread that drains the child's output
 * while the calling thread polls for exit, time limit and overflow. The two must work at once,
 * because a child facing a full pipe would block and never exit. The output is looked at only
 * after the reader has been joined.
 */
#include "desktop/poster/poster_frame.h"

#include <fcntl.h>

#include <thread>

#include "desktop/media/mp4_info.h"
#include "desktop/poster/ffmpeg_location.h"
#include "desktop/poster/pipe_reader.h"
#include "desktop/poster/poster_command.h"
#include "desktop/poster/shell_thumbnail.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"

namespace brisvale::desktop {

namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

// Joins the reader on every way out; a child still running is killed and reaped first, so that
// its end of the pipe closes and the reader finishes.
class ReaderJoin {
 public:
  ReaderJoin(platform::ChildProcess& child, std::thread& reader) : child_(child), reader_(reader) {}
  ReaderJoin(const ReaderJoin&) = delete;
  ReaderJoin& operator=(const ReaderJoin&) = delete;
  ~ReaderJoin() { stop_child_and_join(); }

  // Does nothing once the reader has been joined, so the destructor can follow either kind of
  // join. The kill comes before the join, because the reader may be waiting for output until the
  // child's end of the pipe closes.
  void stop_child_and_join() {
    if (!reader_.joinable()) return;
    (void)child_.kill();
    (void)child_.wait();
    reader_.join();
  }

  // For a child that has already exited; nothing is killed here.
  void join() { reader_.join(); }

 private:
  platform::ChildProcess& child_;
  std::thread& reader_;
};

// The known duration of the video, none when it cannot be read or has none.
std::optional<uint64_t> video_duration_ms(int video_fd) {
  if (video_fd < 0) return std::nullopt;
  return read_mp4_info(video_fd).duration_ms;
}

}  // namespace

std::optional<ImageBytes> render_poster(const std::filesystem::path& video, int video_fd, uint32_t size_px) {
  if (const std::optional<std::filesystem::path> ffmpeg = find_ffmpeg()) {
    if (auto frame = extract_poster_frame(*ffmpeg, video_fd, size_px)) return frame;
  }
  return poster_frame_shell(video, size_px);
}

std::optional<ImageBytes> extract_poster_frame(const std::filesystem::path& ffmpeg, int video_fd, uint32_t size_px,
                                               std::chrono::milliseconds time_limit) {
  const double seek = poster_seek_seconds(video_duration_ms(video_fd));
  if (auto frame = poster_frame_ffmpeg(ffmpeg, video_fd, size_px, seek, time_limit)) return frame;
  // The first run was already at the start, so a second would only repeat it. With a retry, the
  // call can take up to twice the time limit.
  if (seek <= 0.0) return std::nullopt;
  return poster_frame_ffmpeg(ffmpeg, video_fd, size_px, 0.0, time_limit);
}

std::optional<ImageBytes> poster_frame_ffmpeg(const std::filesystem::path& ffmpeg, int video_fd, uint32_t size_px,
                                              double seek_seconds, std::chrono::milliseconds time_limit) {
  // The child gets the path of its inherited descriptor in place of the video's name.
  const std::vector<std::string> args = poster_frame_args(platform::kInheritedChildFdPath, size_px, seek_seconds);
  platform::ChildOptions options;
  options.output = platform::ChildOutput::Pipe;
  options.inherited_fd = video_fd;
  auto spawned = platform::ChildProcess::spawn(ffmpeg, args, options);
  if (!spawned) return std::nullopt;
  platform::ChildProcess child = std::move(*spawned);

  PipeReaderShared shared;
  std::thread reader;
  try {
    reader = std::thread(pipe_reader_main, child.take_stdout(), std::ref(shared));
  } catch (...) {
    return std::nullopt;  // The child's owner kills and reaps it.
  }
  // Declared after the child, the thread and the shared result, so it is destroyed before them and
  // the reader never outlives what it refers to.
  ReaderJoin joiner(child, reader);
  const auto start = std::chrono::steady_clock::now();

  std::optional<platform::ExitStatus> status;
  while (true) {
    auto polled = child.try_wait();
    // A failed poll leaves the status empty and is handled below like a timeout.
    if (!polled) break;
    if (*polled) {
      status = **polled;
      break;
    }
    // Tested after the exit check, so a child found to have ended counts as finished even if the
    // limit has just passed.
    if (std::chrono::steady_clock::now() - start >= time_limit || shared.overflow.load()) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  if (!status) {
    joiner.stop_child_and_join();
    return std::nullopt;
  }
  joiner.join();

  if (!shared.result || !shared.result->has_value() || !status->success()) return std::nullopt;
  ImageBytes& bytes = shared.result->value();
  // The size is tested again because a child can write one byte too many and still exit with 0
  // before the overflow flag is seen.
  if (bytes.empty() || bytes.size() > kPosterOutputCap) return std::nullopt;
  // The name is a reference into the shared result, so without the move the bytes would be copied.
  return std::move(bytes);
}

}  // namespace brisvale::desktop
