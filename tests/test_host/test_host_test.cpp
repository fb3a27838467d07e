// The test host as its users meet it: a child process on loopback, driven with curl.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/startup/setup_app.h"
#include "app/workspace/workspace_error.h"
#include "pairing/protocol/json_parse.h"
#include "platform/temp_dir.h"
#include "test_host/host_process.h"

namespace brisvale::app {
namespace {

using namespace testhost;

// Each test gets a data home of its own. The HostProcess objects are locals of the test bodies, so
// they are gone before this folder is destroyed with the fixture.
class TestHostTest : public ::testing::Test {
 protected:
  TestHostTest() : data_(*platform::TempDir::create("brisvale-host-")) {}
  const std::filesystem::path& data_home() const { return data_.path(); }

 private:
  platform::TempDir data_;
};

// Each row of the table breaks one rule of an otherwise acceptable request. The request at the
// end, which keeps them all, shows that the refusals come from that one difference and not from a
// host that refuses everything.
TEST_F(TestHostTest, RefusesRequestsWithoutTokenOrWithForeignHostOrOrigin) {
  HostProcess host(data_home());
  ASSERT_TRUE(host.wait_ready());
  // The token is 32 random bytes written as two lower-case hex digits each, which makes 64
  // characters.
  EXPECT_EQ(host.token().size(), 64u);
  EXPECT_EQ(host.token().find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string invoke = host.origin() + "/__brisvale/invoke/runtime_info";
  const std::string page = host.origin() + "/index.html";
  const std::string token = "x-brisvale-token: " + host.token();
  // It has the right length and alphabet, so only a comparison of the value itself can refuse it.
  const std::string wrong_token = "x-brisvale-token: " + std::string(64, '0');
  struct Case {
    const char* what;
    std::string url;
    std::vector<std::string> args;
  } cases[] = {
      {"no token", invoke, {"--data-binary", "{}"}},
      {"no token on the page", page, {}},
      {"wrong token", invoke, {"-H", wrong_token, "--data-binary", "{}"}},
      {"token as a prefix", invoke, {"-H", token.substr(0, token.size() - 1), "--data-binary", "{}"}},
      {"host by name", invoke, {"-H", token, "-H", "Host: localhost:" + host.origin().substr(17), "--data-binary", "{}"}},
      {"host without port", page, {"-H", token, "-H", "Host: 127.0.0.1"}},
      {"foreign origin", invoke, {"-H", token, "-H", "Origin: http://evil.example", "--data-binary", "{}"}},
      {"origin of another port", invoke, {"-H", token, "-H", "Origin: http://127.0.0.1:1", "--data-binary", "{}"}},
      {"opaque origin", page, {"-H", token, "-H", "Origin: null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResult result = curl(c.url, c.args);
    EXPECT_EQ(result.status, 403);
    EXPECT_EQ(result.body, "");
    // A browser lets a script of another origin read an answer only when such a header allows it,
    // so not even a refusal may carry one.
    for (const auto& [name, value] : result.headers) EXPECT_FALSE(name.starts_with("access-control-")) << name;
  }

  // The same requests pass with the token, the exact Host and the host's own Origin.
  HttpResult own_origin = curl(invoke, {"-H", token, "-H", "Origin: " + host.origin(), "--data-binary", "{}"});
  EXPECT_EQ(own_origin.status, 200);
  EXPECT_EQ(own_origin.body, R"({"ok":true,"value":{"version":"0.1.0","platform":"linux"}})");
  // The page is of the same origin as the host and needs no such header, so its absence here costs
  // nothing.
  for (const auto& [name, value] : own_origin.headers) EXPECT_FALSE(name.starts_with("access-control-")) << name;
}

TEST_F(TestHostTest, ServesThePageWithItsPolicyAndTheTransportScript) {
  HostProcess host(data_home());
  ASSERT_TRUE(host.wait_ready());

  HttpResult page = host.get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html");
  // The origin holds the port, which differs from run to run, so the policy is put together here.
  // The slash at the end of connect-src makes it match every path below invoke/, and leaves the
  // /__brisvale/test/ paths out of the page's reach.
  const std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src " +
                             host.origin() + "/__brisvale/invoke/";
  EXPECT_EQ(page.headers["content-security-policy"], policy);
  // The policy stands in the page as well as in the header. A policy in a meta element governs
  // only what follows it, which is why its place before both scripts is checked below.
  size_t meta = page.body.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">");
  size_t flag = page.body.find("<script src=\"/__brisvale/shell.js\"></script>");
  size_t module = page.body.find("<script type=\"module\"");
  ASSERT_NE(meta, std::string::npos) << page.body;
  ASSERT_NE(flag, std::string::npos);
  ASSERT_NE(module, std::string::npos);
  EXPECT_LT(meta, flag);
  EXPECT_LT(flag, module) << "the transport must be marked before the page's script runs";

  HttpResult script = host.get("/__brisvale/shell.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.headers["content-type"], "text/javascript");
  // The page's script takes the token from here to send it with its commands. This has to be the
  // token of the ready line, or the host would answer the page with 403.
  EXPECT_NE(script.body.find("transport: \"http\", token: \"" + host.token() + "\""), std::string::npos);

  HttpResult icon = host.get("/icon-192.png");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.headers["content-type"], "image/png");
  EXPECT_TRUE(icon.body.starts_with("\x89PNG"));

  // The request carries the token, so an unknown path is told apart from a refused one: 404, not
  // 403.
  EXPECT_EQ(host.get("/no-such-file.js").status, 404);
}

TEST_F(TestHostTest, InvocationsReachTheDispatcher) {
  HostProcess host(data_home());
  ASSERT_TRUE(host.wait_ready());

  // Names are matched exactly, including case, after the path is percent-decoded:
  // "runtime_info%20" becomes a name with a space at its end, hence the two spaces before "not
  // found". A command that fails or does not exist still answers with status 200, and only the
  // envelope tells the failure.
  struct Case {
    std::string name;
    std::string args;
    std::string envelope;
  } cases[] = {
      {"runtime_info", R"({"ignored":1})", R"({"ok":true,"value":{"version":"0.1.0","platform":"linux"}})"},
      {"list_folder", "{}", R"({"ok":false,"error":"Command list_folder not found"})"},
      {"RUNTIME_INFO", "{}", R"({"ok":false,"error":"Command RUNTIME_INFO not found"})"},
      {"runtime_info%20", "{}", R"({"ok":false,"error":"Command runtime_info  not found"})"},
      {"open_disk_access_settings", "{}", R"({"ok":false,"error":"Settings could not be opened."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult result = host.invoke(c.name, c.args);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.headers["content-type"], "application/json");
    EXPECT_EQ(result.body, c.envelope);
  }

  // A raw byte payload reaches the command as such; runtime_info never looks at it.
  auto bytes_args = host.auth();
  // These two bytes are not valid JSON, so a host that tried to parse them could not give the
  // normal answer.
  bytes_args.insert(bytes_args.end(), {"-H", "content-type: application/octet-stream", "--data-binary", "\x01\x02"});
  EXPECT_EQ(curl(host.origin() + "/__brisvale/invoke/runtime_info", bytes_args).body,
            R"({"ok":true,"value":{"version":"0.1.0","platform":"linux"}})");

  // open_trash makes the trash folder again when it was removed and starts the file manager on
  // the computer's Trash. When only xdg-open took "trash:///" on (no handler of its own: maybe
  // nothing opened), the own folder is shown next; when nothing can be shown, it tried both.
  const auto trash = data_home() / "app.brisvale.desktop" / "trash";
  // The commands above have been answered, and that happens only after setup, so setup cannot make
  // the folder again in place of open_trash.
  std::filesystem::remove_all(trash);
  EXPECT_EQ(host.invoke("open_trash").body, R"({"ok":true,"value":null})");
  EXPECT_TRUE(std::filesystem::is_directory(trash));
  EXPECT_EQ(host.get("/__brisvale/test/launches").body, R"(["trash:///"])");

  // Sets how the host's launcher answers from now on, and returns the HTTP status of that request.
  // The answer stays in force for more than one launch: "nothing" below refuses both the
  // computer's Trash and the own folder.
  const auto answer_launches = [&](std::string_view answer) {
    auto args = host.auth();
    args.insert(args.end(), {"--data-binary", R"({"answer":")" + std::string(answer) + "\"}"});
    return curl(host.origin() + "/__brisvale/test/launcher", args).status;
  };
  // Written as an element of the JSON list of launches. That list is never emptied during the
  // test, so every expectation repeats the earlier launches: one entry at first, three after
  // "xdg-open", five after "nothing".
  const std::string own = "\"file://" + trash.string() + "\"";
  EXPECT_EQ(answer_launches("xdg-open"), 200);
  EXPECT_EQ(host.invoke("open_trash").body, R"({"ok":true,"value":null})");
  EXPECT_EQ(host.get("/__brisvale/test/launches").body, R"(["trash:///","trash:///",)" + own + "]");
  EXPECT_EQ(answer_launches("nothing"), 200);
  EXPECT_EQ(host.invoke("open_trash").body, R"({"ok":false,"error":"The Trash folder could not be opened."})");
  EXPECT_EQ(host.get("/__brisvale/test/launches").body,
            R"(["trash:///","trash:///",)" + own + R"(,"trash:///",)" + own + "]");
  // An answer the launcher does not know is refused.
  EXPECT_EQ(answer_launches("maybe"), 400);

  // The failure of open_trash went back to its caller in the envelope and raised no dialog.
  EXPECT_EQ(host.get("/__brisvale/test/dialogs").body, "[]");
}

TEST_F(TestHostTest, ThePairingStatusSuggestsTheAddressTheHostWasGiven) {
  struct Case {
    const char* argument;
    // Kept as raw JSON, quotes included, so that one search fits both a string and null.
    const char* suggested;  // as JSON
  } cases[] = {{"--lan-address=127.0.0.1", R"("127.0.0.1")"}, {"--lan-address=none", "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // A new folder for each row, so the second host does not start on the data of the first. It is
    // declared before the host and therefore outlives it.
    platform::TempDir data = *platform::TempDir::create("brisvale-host-");
    HostProcess host(data.path(), {c.argument});
    ASSERT_TRUE(host.wait_ready());
    HttpResult status = host.invoke("pairing_service_status");
    EXPECT_NE(status.body.find(std::string(R"("suggestedAddress":)") + c.suggested), std::string::npos) << status.body;
    // Suggesting an address must not start the pairing service.
    EXPECT_NE(status.body.find(R"("running":false)"), std::string::npos) << status.body;
  }
}

TEST_F(TestHostTest, InvocationsSentWhileSetupRunsAreAnsweredAfterItWithTheState) {
  HostProcess host(data_home(), {"--hold-setup"});
  ASSERT_TRUE(host.wait_ready());

  // Before setup: the page is served, but a command waits.
  EXPECT_EQ(host.get("/").status, 200);
  auto args = host.auth();
  args.insert(args.end(), {"-H", "content-type: application/json", "--data-binary", "{}"});
  // Runs in the background, because the answer comes only after the release below; a plain curl
  // call here would block the test for good.
  ChildProcess waiting = start_curl(host.origin() + "/__brisvale/invoke/open_disk_access_settings", args);
  // Time enough for a host that does not wait to give its answer. A slow machine cannot make the
  // check below fail, since the command stays held until the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Two results in one: the outer tells whether the child could be asked, the inner whether it has
  // ended.
  auto still_running = waiting.try_wait();
  ASSERT_TRUE(still_running);
  EXPECT_FALSE(*still_running) << "the command was answered before setup ran";
  // Setup creates the journal, so its absence shows that setup itself is held, and not just the
  // answer.
  EXPECT_FALSE(std::filesystem::exists(data_home() / "app.brisvale.desktop" / "operations.sqlite3"));

  auto release = host.auth();
  // There is no body, so curl would send a GET without this.
  release.insert(release.end(), {"-X", "POST"});
  EXPECT_EQ(curl(host.origin() + "/__brisvale/test/release-setup", release).status, 200);

  // Answered after setup, with the state registered: the command's own failure, not the refusal.
  HttpResult answered = finish_curl(waiting);
  EXPECT_EQ(answered.body, R"({"ok":false,"error":"Settings could not be opened."})");
  EXPECT_TRUE(std::filesystem::exists(data_home() / "app.brisvale.desktop" / "operations.sqlite3"));
}

// A start-up failure: the dialog's line, then exit code 1.
void expect_start_failure(HostProcess& host, const std::string& reason) {
  // The host prints its ready line before it runs setup, so even a start that fails becomes ready
  // first and prints the dialog as its next line.
  ASSERT_TRUE(host.wait_ready());
  auto line = host.next_line();
  ASSERT_TRUE(line);
  // For a line without a space, npos + 1 wraps to 0 and the whole line is parsed. Nothing throws,
  // and the check below then fails and shows the line.
  auto dialog = pairing::parse_json(line->substr(line->find(' ') + 1), {});
  ASSERT_TRUE(line->starts_with("dialog ") && dialog) << *line;
  EXPECT_EQ(*dialog->as_object()->find("title")->as_string(), "Brisvale");
  EXPECT_EQ(*dialog->as_object()->find("text")->as_string(), "Brisvale could not start.\n\n" + reason);
  // 1 is the exit code of a failed setup. The host's main returns 2 for an unknown argument and
  // 101 after an exception.
  EXPECT_EQ(host.wait().code, 1);
}

TEST_F(TestHostTest, DataFolderThatCannotBeCreatedEndsTheStart) {
  // A file stands where the data folder's parent should be.
  std::ofstream(data_home() / "blocked") << "a file";
  // The app folder would have to lie below a regular file, which fails for every user, root
  // included, as a folder without write permission would not.
  HostProcess host(data_home() / "blocked");
  expect_start_failure(host, "The app data folder could not be created.");
}

TEST_F(TestHostTest, RefusedDatabaseEndsTheStart) {
  std::filesystem::create_directories(data_home() / "app.brisvale.desktop");
  // The folder is in order here, and only the journal is bad: 4096 bytes of 'x' do not begin with
  // the header of an SQLite database.
  std::ofstream(data_home() / "app.brisvale.desktop" / "operations.sqlite3") << std::string(4096, 'x');
  HostProcess host(data_home());
  expect_start_failure(host, "The operation journal could not be opened.");
}

TEST_F(TestHostTest, SecondInstanceOverTheSameDataFolderIsRefused) {
  HostProcess first(data_home());
  // Ready is printed before setup, so it does not yet prove that the first host holds the folder.
  // Without the command that follows, the second host could get there first.
  ASSERT_TRUE(first.wait_ready());
  // The first instance has finished its setup once it answers with the state.
  ASSERT_EQ(first.invoke("open_disk_access_settings").body, R"({"ok":false,"error":"Settings could not be opened."})");

  HostProcess second(data_home());
  expect_start_failure(second, std::string(kAlreadyRunning));
  // The first goes on as before.
  EXPECT_EQ(first.invoke("runtime_info").status, 200);
}

}  // namespace
}  // namespace brisvale::app
