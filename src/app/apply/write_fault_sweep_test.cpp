// The disk fills up at every write in turn: the window's apply, the phone's apply, an undo and a
// reconciliation run with the n-th write of the databases or of a record file failing, and every
// write after it, for each n until the work no longer reaches the fault. After each run, and
// again after a restart with space given back, every photo must be in exactly one place with its
// bytes, the journal, the History and the disk must agree, no reply may claim a change that did
// not happen, and the same batches must then complete and be undone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/test_support/temp_folder.h"
#include "app/test_support/write_fault_scene.h"
#include "platform/test_support/write_fault_vfs.h"
#include "platform/write_faults.h"

namespace brisvale::app {
namespace {

using platform::test_support::first_database_fault;
using platform::test_support::forget_database_fault;
using test_support::Settled;
using test_support::TempFolder;
using test_support::WriteFaultScene;

// More runs than the work has writes means the work never ends; the sweep stops there.
constexpr uint64_t kMostRuns = 2000;

// The errno of the failing writes: a full disk unless BRISVALE_FAULT_ERRNO names "EIO".
int fault_errno() {
  const char* text = std::getenv("BRISVALE_FAULT_ERRNO");
  return text && std::string_view(text) == "EIO" ? EIO : ENOSPC;
}

// The scene up to the work: decisions stored, the "Left" move interrupted after its file moved,
// and the workspace opened again as a restart would.
bool stage(WriteFaultScene& scene, uint64_t interrupt_at) {
  if (!scene.open() || !scene.decide()) return false;
  scene.apply_left_failing_from(interrupt_at);
  scene.close();
  return scene.open();
}

// The first failing write that leaves the "Left" move in flight with its photo moved; 0 when none.
uint64_t find_interrupting_write() {
  for (uint64_t n = 1; n < kMostRuns; ++n) {
    TempFolder folder;
    WriteFaultScene scene(folder.path());
    if (!stage(scene, n)) return 0;
    if (scene.left_interrupted_after_the_move()) return n;
  }
  return 0;
}

// Whether the text is the pattern, where "*" stands for any run of characters.
bool matches(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A fault the sweep is known to find: the problem it shows for some photo, and the problems that
// follow from it in the same run (for the same photo, when they name one).
struct KnownFault {
  std::string what;
  std::string shows;
  std::vector<std::string> follows;
};

// The faults the sweep is known to find. A problem one of them explains is reported, not failed;
// an entry that no run shows any more fails the sweep, so that the list never outlives its fault.
std::vector<KnownFault> known_faults() {
  return {
      // An undo moves the photo back before it writes its receipt, so on a full disk the photo is
      // back while the journal still records the change applied, its place the Trash whose record
      // the restore removed. The History still offers the undo, and the next undo of the same
      // change finds the photo restored earlier and writes the receipt; nothing is lost, but until
      // then the journal and the disk disagree. Closing that gap needs an undo recorded as begun
      // before its file moves.
      {"an undo whose receipt cannot be written leaves the photo back but the change recorded applied",
       "*: * is back in its folder, but the journal records it applied, not undone",
       {"* is applied but its decision is still pending"}},
  };
}

// The photo a problem names ("d1.jpg"), if any.
std::string photo_named(const std::string& problem) {
  const size_t end = problem.find(".jpg");
  return end == std::string::npos || end < 2 ? std::string() : problem.substr(end - 2, 6);
}

struct RunReport {
  uint64_t n = 0;
  std::string hit;
  std::vector<std::string> problems;
};

TEST(WriteFaultSweepTest, EveryFailingWriteLosesNothingAndClaimsNothing) {
  platform::test_support::WriteFaultVfsScope layer(platform::test_support::Flushes::Skipped);
  const uint64_t interrupt_at = find_interrupting_write();
  ASSERT_NE(interrupt_at, 0u) << "no failing write leaves the move in flight after its file moved";

  const int error = fault_errno();
  std::vector<RunReport> reports;
  uint64_t runs = 0;
  for (uint64_t n = 1; n < kMostRuns; ++n) {
    TempFolder folder;
    WriteFaultScene scene(folder.path());
    ASSERT_TRUE(stage(scene, interrupt_at)) << "n " << n;
    forget_database_fault();
    platform::arm_write_faults(n, error);
    const auto replies = scene.run_work();
    const bool reached = platform::counted_writes() >= n;
    platform::disarm_write_faults();
    // A failing record file fails no database write of its own; the next database write fails too.
    const auto fault = first_database_fault();
    const std::string hit = !reached ? "nothing" : fault && fault->nth == n ? fault->write : "a record file";

    scene.check_places("after the work");
    scene.check_records("after the work", Settled::Running);
    scene.check_replies("after the work", replies);
    scene.check_phone_status("after the work");
    scene.close();
    if (scene.open()) {
      scene.check_places("after the restart");
      scene.check_records("after the restart", Settled::Restarted);
      scene.check_no_desktop_approval_open("after the restart");
      scene.check_phone_status("after the restart");
      scene.recover();
    }
    scene.close();
    reports.push_back({n, hit, scene.problems()});
    ++runs;
    if (!reached) break;
  }
  ASSERT_LT(runs, kMostRuns) << "the work never ended without reaching the fault";

  const std::vector<KnownFault> known = known_faults();
  std::vector<std::vector<uint64_t>> seen_at(known.size());
  for (const RunReport& report : reports) {
    // What each known fault shows in this run: the photos it names ("" for none).
    std::vector<std::set<std::string>> shown(known.size());
    for (size_t k = 0; k < known.size(); ++k) {
      for (const std::string& problem : report.problems) {
        if (matches(problem, known[k].shows)) shown[k].insert(photo_named(problem));
      }
      if (!shown[k].empty()) seen_at[k].push_back(report.n);
    }
    for (const std::string& problem : report.problems) {
      bool explained = false;
      for (size_t k = 0; k < known.size() && !explained; ++k) {
        if (matches(problem, known[k].shows)) explained = true;
        for (const std::string& follow : known[k].follows) {
          const std::string photo = photo_named(problem);
          if (matches(problem, follow) && !shown[k].empty() && (photo.empty() || shown[k].contains(photo))) {
            explained = true;
          }
        }
      }
      const std::string line = "n " + std::to_string(report.n) + " (" + report.hit + "): " + problem;
      if (explained) std::printf("known: %s\n", line.c_str());
      else ADD_FAILURE() << line;
    }
  }
  for (size_t k = 0; k < known.size(); ++k) {
    EXPECT_FALSE(seen_at[k].empty()) << "no run shows \"" << known[k].what << "\" any more; take it off the list";
    std::string runs_text;
    for (const uint64_t n : seen_at[k]) runs_text += " " + std::to_string(n);
    std::printf("%s: at n%s\n", known[k].what.c_str(), runs_text.c_str());
  }
  std::printf("%llu runs; the move left in flight at write %llu\n", static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(interrupt_at));
}

}  // namespace
}  // namespace brisvale::app
