/*
 * Runs the pairing store against real SQLite files in temporary directories, with a hand-set clock
 * in place of real time. The fixture gives each test a fresh directory, a clock at kStart and one
 * open store; tests then pair devices through the fixture's helpers, move the clock and look at
 * the result through the store's own operations. Where those operations cannot show what matters,
 * a test opens a second connection to the same file or compares raw bytes. Tests of opening and of
 * token generation do without the fixture. Order matters within a test, since expiry, pruning and
 * the invitation and device limits depend on what was created earlier and on where the clock then
 * stands.
 */
#include "pairing/store/pairing_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/sqlite.h"
#include "platform/temp_dir.h"

namespace brisvale::pairing {
namespace {

namespace fs = std::filesystem;
using Kind = CredentialCheck::Kind;
using ::testing::ElementsAre;

// Expected times are written as offsets from this second, which the clock leaves only when a test
// advances or sets it.
constexpr int64_t kStart = 1'700'000'000;
constexpr uint64_t kDay = 86400;

// Binary mode keeps the bytes exact on platforms that translate line ends. A file that cannot be
// opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PairingStoreTest : public ::testing::Test {
 protected:
  // value() throws when the store cannot be opened, so a test body never starts with a null
  // store_.
  void SetUp() override { store_ = open_pairing_store(dir_.path(), clock_).value(); }

  // Copies the token into a plain string because the buffer that held it ends with this call. A
  // refused creation is recorded as a test failure and gives an empty string; ASSERT cannot be
  // used in a function that returns a value.
  std::string invite(std::vector<std::string> sources = {"folder-a"}, uint64_t lifetime = 300) {
    auto created = store_->create_invitation(lifetime, sources);
    EXPECT_TRUE(created.has_value());
    return created ? std::string(created->token.view()) : std::string();
  }

  // The lifetime is the credential's; the invitation gets invite's default of 300 seconds. Since
  // the invitation is consumed at once, repeated calls never pile up open invitations, which is
  // how one test can pair 64 devices despite the limit of eight.
  RedeemedDevice pair(std::vector<std::string> sources = {"folder-a"}, uint64_t lifetime = 30 * kDay) {
    // A single result has two layers: the expected fails on a store error or a bad name, while the
    // optional inside is empty on a refusal. Both must hold a value before the double dereference
    // below.
    auto redeemed = store_->redeem_invitation(invite(std::move(sources)), "Phone", lifetime);
    EXPECT_TRUE(redeemed.has_value() && redeemed->has_value());
    return std::move(**redeemed);
  }

  // Declared before store_, and members are destroyed in reverse order, so the database is closed
  // before its directory object goes away.
  platform::TempDir dir_ = platform::TempDir::create("pairing-store-").value();
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>(kStart);
  std::shared_ptr<PairingStore> store_;
};

TEST_F(PairingStoreTest, ANewFileGetsTheSchemaAndOpensAgainUnchanged) {
  const fs::path path = dir_.path() / "pairing.sqlite3";
  // Closes the store's connection first, so that the bytes read next are those of a database at
  // rest.
  store_.reset();
  const std::string first = read_file(path);
  {
    auto db = platform::Database::open(path.string(), platform::OpenMode::ReadOnly).value();
    const auto identity = platform::read_schema_identity(db).value();
    EXPECT_EQ(identity.application_id, 0x42565052);
    EXPECT_EQ(identity.user_version, 1);
    EXPECT_EQ(platform::count_user_tables(db).value(), 4);
  }
  // The reopened store is a temporary that is gone by the end of this statement, so the next read
  // again sees a closed database.
  ASSERT_TRUE(open_pairing_store(dir_.path(), clock_).has_value());
  EXPECT_EQ(read_file(path), first);
}

// Files that are not a pairing database of this version are refused and left byte for byte.
TEST(PairingStoreOpenTest, RefusesForeignAndNewerSchemasWithoutChangingThem) {
  // 1112952914 is 0x42565052 in decimal, the store's own id. The third case leaves id and version
  // at SQLite's default of 0, as in a new file, so only the table shows that the file belongs to
  // something else. The fourth has the right id but version 0.
  const struct {
    const char* name;
    const char* setup;
  } cases[] = {
      {"other application id", "PRAGMA application_id=7; PRAGMA user_version=1;"},
      {"newer version", "PRAGMA application_id=1112952914; PRAGMA user_version=2;"},
      {"unrelated table", "CREATE TABLE notes(x);"},
      {"our id without version", "PRAGMA application_id=1112952914; CREATE TABLE t(x);"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = platform::TempDir::create("pairing-foreign-").value();
    const fs::path path = dir.path() / "pairing.sqlite3";
    {
      // The inner scope closes this connection before the bytes are taken for comparison.
      auto db = platform::Database::open(path.string(), platform::OpenMode::ReadWriteCreate).value();
      ASSERT_TRUE(db.exec(c.setup).has_value());
    }
    const std::string before = read_file(path);
    auto opened = open_pairing_store(dir.path(), std::make_shared<platform::ManualClock>(kStart));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "The paired-device list could not be opened.");
    EXPECT_EQ(read_file(path), before);
  }
  auto dir = platform::TempDir::create("pairing-garbage-").value();
  // The stream is a temporary, so the text is flushed and the file closed before the next line
  // reads it.
  std::ofstream(dir.path() / "pairing.sqlite3") << "not a database at all, just text that is long enough";
  const std::string before = read_file(dir.path() / "pairing.sqlite3");
  EXPECT_FALSE(open_pairing_store(dir.path(), std::make_shared<platform::ManualClock>(kStart)).has_value());
  EXPECT_EQ(read_file(dir.path() / "pairing.sqlite3"), before);
}

TEST_F(PairingStoreTest, InvitationInputsAreChecked) {
  const std::string long_id(129, 'a');
  // Each limit is tried on both sides: 0 and 3601 seconds against 1 and 3600, 65 ids against 64,
  // 129 characters against 128. The 65 ids are all "a", which shows that the count is checked
  // before duplicates are merged.
  const struct {
    uint64_t lifetime;
    std::vector<std::string> sources;
    const char* refusal;  // null: accepted
  } cases[] = {
      {0, {"a"}, "invitation lifetime"},
      {3601, {"a"}, "invitation lifetime"},
      {1, {"a"}, nullptr},
      {3600, {"a"}, nullptr},
      {300, {}, "source ids"},
      {300, std::vector<std::string>(65, "a"), "source ids"},
      {300, std::vector<std::string>(64, "a"), nullptr},
      {300, {""}, "source ids"},
      {300, {long_id}, "source ids"},
      {300, {std::string(128, 'a')}, nullptr},
      {300, {"a/b"}, "source ids"},
      {300, {"computer:photos_2024.x-y"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.lifetime) + " / " + std::to_string(c.sources.size()));
    // Each case on its own clock second so that earlier invitations have expired.
    clock_->advance(3601);
    auto created = store_->create_invitation(c.lifetime, c.sources);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(created.has_value()) << fmt_pairing_error(created.error());
      EXPECT_EQ(created->token.size(), 43u);
      EXPECT_EQ(created->expires_at, clock_->now() + static_cast<int64_t>(c.lifetime));
    } else {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(fmt_pairing_error(created.error()), std::string("invalid input: ") + c.refusal);
      // The limit on open invitations is also reported as invalid input, so the predicate must not
      // answer true for other errors of that kind.
      EXPECT_FALSE(is_open_invitation_limit(created.error()));
    }
  }
}

TEST_F(PairingStoreTest, AtMostEightOpenInvitations) {
  // A consumed invitation must not count: with it there are nine unexpired rows by the time the
  // ninth creation is tried, but just eight of them are open.
  const std::string consumed = invite({"a"}, 300);
  ASSERT_TRUE(store_->redeem_invitation(consumed, "Phone", kDay).value().has_value());
  for (int i = 0; i < 7; ++i) invite({"a"}, 600);
  invite({"a"}, 100);  // the eighth, expiring first
  auto ninth = store_->create_invitation(300, {"a"});
  ASSERT_FALSE(ninth.has_value());
  EXPECT_EQ(fmt_pairing_error(ninth.error()), "invalid input: too many active invitations");
  EXPECT_TRUE(is_open_invitation_limit(ninth.error()));
  // Moves to exactly kStart + 100, the eighth invitation's expiry. That second already counts as
  // expired, so one place is free while the seven 600-second invitations stay open.
  clock_->advance(100);
  EXPECT_TRUE(store_->create_invitation(300, {"a"}).has_value());
}

TEST_F(PairingStoreTest, CreationPrunesInvitationsEndedMoreThanADayAgo) {
  const std::string old_token = invite({"a"}, 10);   // expires at kStart + 10
  const std::string kept_token = invite({"a"}, 12);  // expires at kStart + 12
  // The clock now stands at kStart + 86411, and taking off the retention of 86400 gives a cut-off
  // of kStart + 11. The invitation that expired at kStart + 10 is past it; the one at kStart + 12
  // is not.
  clock_->set(kStart + 10 + kDay + 1);
  // Pruning happens as part of a creation, so moving the clock alone would leave both old rows in
  // place.
  invite();
  auto db = platform::Database::open((dir_.path() / "pairing.sqlite3").string(), platform::OpenMode::ReadOnly).value();
  EXPECT_EQ(db.query_int("SELECT count(*) FROM invitations_v1 WHERE expires_at = " + std::to_string(kStart + 10)).value(), 0);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM invitations_v1 WHERE expires_at = " + std::to_string(kStart + 12)).value(), 1);
  // One source row belongs to the kept invitation and one to the new; a third would be an orphan
  // of the pruned one.
  EXPECT_EQ(db.query_int("SELECT count(*) FROM invitation_sources_v1").value(), 2) << "sources go with their invitation";
}

TEST_F(PairingStoreTest, RedemptionChecksTokenAndName) {
  // The repeated and unsorted ids show up again in the redeemed device, where they must be merged
  // and in ascending order.
  const std::string token = invite({"b", "a", "b"});
  // The bad names come with the valid token, and the redemption after the loop still succeeds with
  // it, so a name error must not consume the invitation. The bytes C2 85 are the control character
  // U+0085 in UTF-8, refused just like the tab; the literal is split there because "b" would
  // otherwise be read as part of the hex escape.
  const struct {
    std::string token;
    std::string name;
    bool refused;        // none, no error
    bool name_error;     // "device name"
  } cases[] = {
      {token.substr(0, 31), "Phone", true, false},
      {token.substr(0, 40) + ".", "Phone", true, false},
      {std::string(513, 'a'), "Phone", true, false},
      {std::string(43, 'a'), "Phone", true, false},  // well formed, unknown
      {token, "   ", false, true},
      {token, std::string(65, 'x'), false, true},
      {token, "a\tb", false, true},
      {token, "a\xC2\x85" "b", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto redeemed = store_->redeem_invitation(c.token, c.name, kDay);
    if (c.name_error) {
      ASSERT_FALSE(redeemed.has_value());
      EXPECT_EQ(fmt_pairing_error(redeemed.error()), "invalid input: device name");
    } else {
      ASSERT_TRUE(redeemed.has_value());
      EXPECT_FALSE(redeemed->has_value());
    }
  }
  // E3 80 80 is U+3000, the ideographic space, so trimming has to know Unicode white space as well
  // as ASCII. The inner space and the apostrophe stay.
  auto device = store_->redeem_invitation(token, " \xE3\x80\x80 Anna's phone\n ", kDay).value();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->device_id.size(), 22u);
  // 22 characters of device id, one dot and 43 of secret make 66.
  EXPECT_EQ(device->credential.size(), 66u);
  EXPECT_EQ(device->credential.view().substr(0, 23), device->device_id + ".");
  EXPECT_THAT(device->sources, ElementsAre("a", "b"));
  EXPECT_EQ(device->expires_at, kStart + static_cast<int64_t>(kDay));
  EXPECT_FALSE(store_->redeem_invitation(token, "Again", kDay).value().has_value()) << "consumed once";
  const auto rows = store_->list_paired_devices_rows().value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Anna's phone");
  // 64 characters is the longest accepted name; the table above has 65 refused.
  EXPECT_TRUE(store_->redeem_invitation(invite({"x"}, 300), std::string(64, 'x'), kDay).value().has_value());
}

TEST_F(PairingStoreTest, ExpiredInvitationIsRefused) {
  const std::string token = invite({"a"}, 30);
  // Reaches the exact second of expiry, which already counts as too late.
  clock_->advance(30);
  EXPECT_FALSE(store_->redeem_invitation(token, "Phone", kDay).value().has_value());
}

TEST_F(PairingStoreTest, SixtyFourUnrevokedDevicesThenRefusalUntilARevocation) {
  std::vector<RedeemedDevice> devices;
  // Ten devices get a credential of 60 seconds, so that the limit can be tested with expired
  // devices among the 64.
  for (int i = 0; i < 64; ++i) devices.push_back(pair({"a"}, i < 10 ? 60 : kDay));
  clock_->advance(61);  // the first ten have expired and still count
  const std::string token = invite();
  EXPECT_FALSE(store_->redeem_invitation(token, "Phone", kDay).value().has_value());
  // Revocation is what frees a place; expiry does not. The refused attempt left the invitation
  // unconsumed, so the same token works on the next line.
  ASSERT_TRUE(store_->revoke_device(devices[20].device_id).value());
  EXPECT_TRUE(store_->redeem_invitation(token, "Phone", kDay).value().has_value()) << "the invitation stayed open";
}

TEST_F(PairingStoreTest, CredentialChecksDecideInOrder) {
  RedeemedDevice device = pair({"b", "a"}, 1000);
  const std::string credential(device.credential.view());
  std::string changed = credential;
  // The last of 43 Base64 characters carries 4 bits of the 32 bytes and 2 spare zero bits. Turning
  // "A" into "B" changes spare bits alone, and even that must not pass as the same secret.
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  const std::string id = device.device_id;
  const std::string secret = credential.substr(23);

  const CredentialCheck authorized = store_->verify_device_credential(credential);
  EXPECT_EQ(authorized.kind, Kind::Authorized);
  EXPECT_EQ(authorized.device_id, id);
  EXPECT_THAT(authorized.sources, ElementsAre("a", "b"));

  // In order: a changed last character, no dot, an unknown device id with a real secret, a secret
  // of 31 characters, one of 513, an empty device id, and a second dot at the end.
  for (const std::string& bad : {changed, id + secret, std::string(22, 'Q') + "." + secret, id + "." + secret.substr(0, 31),
                                 id + "." + std::string(513, 'a'), "." + secret, id + "." + secret + "."}) {
    EXPECT_EQ(store_->verify_device_credential(bad).kind, Kind::Unauthorized) << bad;
  }
  clock_->set(kStart + 999);
  EXPECT_EQ(store_->verify_device_credential(credential).kind, Kind::Authorized);
  // The credential was made at kStart for 1000 seconds, so kStart + 999 is its last good second.
  clock_->set(kStart + 1000);
  EXPECT_EQ(store_->verify_device_credential(credential).kind, Kind::Unauthorized) << "at the second of expiry";

  // Turns the clock back, so the second device is paired and revoked at kStart + 10.
  clock_->set(kStart + 10);
  RedeemedDevice other = pair();
  ASSERT_TRUE(store_->revoke_device(other.device_id).value());
  EXPECT_EQ(store_->verify_device_credential(other.credential.view()).kind, Kind::Revoked);
  std::string wrong(other.credential.view());
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  // The secret is checked before the revocation: only a caller with the right secret learns that
  // the device was revoked.
  EXPECT_EQ(store_->verify_device_credential(wrong).kind, Kind::Unauthorized);
  // By now the 30-day credential has also expired. Revoked still wins, so revocation is decided
  // before expiry.
  clock_->set(kStart + 100 * kDay);
  EXPECT_EQ(store_->verify_device_credential(other.credential.view()).kind, Kind::Revoked) << "whatever the expiry";
}

// A device row that the schema lets through but the store cannot read is a failure of the store,
// never a refusal the phone could take for a wrong credential.
TEST_F(PairingStoreTest, ADamagedDeviceRowFailsTheCredentialCheck) {
  // The text hash has 32 characters, as many as a real hash has bytes, so a check of length alone
  // would not notice it. The column's type has to be checked too.
  const struct {
    const char* name;
    const char* damage;
  } cases[] = {
      {"hash stored as text", "UPDATE devices_v1 SET credential_hash='0123456789abcdef0123456789abcdef'"},
      {"expiry that is no number", "UPDATE devices_v1 SET expires_at='soon'"},
  };
  for (const auto& c : cases) {
    // Each case damages a newly paired device, so the row spoiled by the case before has no part
    // in the result.
    RedeemedDevice device = pair();
    ASSERT_EQ(store_->verify_device_credential(device.credential.view()).kind, Kind::Authorized) << c.name;
    {
      auto db =
          platform::Database::open((dir_.path() / "pairing.sqlite3").string(), platform::OpenMode::ReadWriteExisting)
              .value();
      ASSERT_TRUE(db.exec(std::string(c.damage) + " WHERE device_id='" + device.device_id + "'").has_value())
          << c.name;
    }
    EXPECT_EQ(store_->verify_device_credential(device.credential.view()).kind, Kind::Failed) << c.name;
  }
}

TEST_F(PairingStoreTest, RevocationHappensOnceAndKeepsItsTime) {
  RedeemedDevice device = pair();
  EXPECT_TRUE(store_->revoke_device(device.device_id).value());
  clock_->advance(50);
  EXPECT_FALSE(store_->revoke_device(device.device_id).value());
  EXPECT_FALSE(store_->revoke_device("unknown").value());
  const auto rows = store_->list_paired_devices_rows().value();
  ASSERT_EQ(rows.size(), 1u);
  // The second call came at kStart + 50 and must not overwrite the time of the first.
  EXPECT_EQ(rows[0].revoked_at, kStart);
  EXPECT_THAT(rows[0].sources, ElementsAre("folder-a"));
}

TEST_F(PairingStoreTest, GrantsReachTrustedDevicesAndOpenInvitationsOnly) {
  RedeemedDevice trusted = pair({"a"}, kDay);
  RedeemedDevice revoked = pair({"a"}, kDay);
  RedeemedDevice expiring = pair({"a"}, 10);
  store_->revoke_device(revoked.device_id).value();
  const std::string open_token = invite({"a"}, 600);
  // Brings the third device to its exact expiry, while the 600-second invitation remains open.
  clock_->advance(10);

  ASSERT_TRUE(store_->grant_source_to_all("new").has_value());
  EXPECT_THAT(store_->verify_device_credential(trusted.credential.view()).sources, ElementsAre("a", "new"));
  // The device is paired after the grant, so "new" can only have reached it through the
  // invitation's own sources.
  auto later = store_->redeem_invitation(open_token, "Phone", kDay).value();
  ASSERT_TRUE(later.has_value());
  EXPECT_THAT(later->sources, ElementsAre("a", "new"));

  EXPECT_TRUE(store_->grant_source_to_device(trusted.device_id, "extra").value());
  EXPECT_TRUE(store_->grant_source_to_device(trusted.device_id, "extra").value()) << "already held";
  EXPECT_FALSE(store_->grant_source_to_device(revoked.device_id, "extra").value());
  EXPECT_FALSE(store_->grant_source_to_device(expiring.device_id, "extra").value());
  EXPECT_FALSE(store_->grant_source_to_device("unknown", "extra").value());
  EXPECT_EQ(fmt_pairing_error(store_->grant_source_to_device(trusted.device_id, "a/b").error()),
            "invalid input: source ids");
  EXPECT_EQ(fmt_pairing_error(store_->grant_source_to_all("").error()), "invalid input: source ids");

  const auto rows = store_->list_paired_devices_rows().value();
  // Three paired at the start and one from the open invitation. The revoked and expired rows
  // remain listed, which lets their unchanged sources be checked.
  ASSERT_EQ(rows.size(), 4u);
  for (const DeviceRow& row : rows) {
    if (row.device_id == revoked.device_id || row.device_id == expiring.device_id) {
      EXPECT_THAT(row.sources, ElementsAre("a")) << "left as it was";
    }
  }
}

TEST_F(PairingStoreTest, PairedDeviceViewsNameOpenFoldersAndMarkClosedOnes) {
  pair({"f1", "f2"});
  // Gives the two devices different pairing times, so that their order in the list is settled.
  clock_->advance(1);
  pair({"f2"});
  // "f1" is missing from the open folders and "f2" is there twice, so the first device shows the
  // fallback text and then the first match. "f3" belongs to no device and must not appear.
  const auto views = load_paired_devices(*store_, {{"f2", "Holiday"}, {"f2", "Second match"}, {"f3", "Other"}}).value();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_THAT(views[0].folders, ElementsAre("A folder that is no longer open", "Holiday"));
  EXPECT_EQ(views[0].paired_at, kStart);
  EXPECT_THAT(views[1].folders, ElementsAre("Holiday"));
  store_->poison_for_test();
  EXPECT_EQ(load_paired_devices(*store_, {}).error(), "The paired-device list could not be read.");
}

TEST_F(PairingStoreTest, APoisonedStoreRefusesEveryOperation) {
  RedeemedDevice device = pair();
  store_->poison_for_test();
  EXPECT_EQ(store_->verify_device_credential(device.credential.view()).kind, Kind::Failed);
  const auto refused = store_->create_invitation(300, {"a"});
  EXPECT_EQ(fmt_pairing_error(refused.error()), "invalid input: store poisoned");
  EXPECT_FALSE(is_open_invitation_limit(refused.error()));
  EXPECT_EQ(fmt_pairing_error(store_->revoke_device(device.device_id).error()), "invalid input: store poisoned");
  EXPECT_EQ(fmt_pairing_error(store_->grant_source_to_all("a").error()), "invalid input: store poisoned");
  // A malformed credential is turned away before the store's mutex is touched, so it gets
  // Unauthorized even from a poisoned store.
  EXPECT_EQ(store_->verify_device_credential("no-dot").kind, Kind::Unauthorized) << "form checks come first";
}

TEST_F(PairingStoreTest, NoTokenOrSecretIsStoredInTheClear) {
  const std::string token = invite({"a"});
  auto device = store_->redeem_invitation(token, "Phone", kDay).value();
  ASSERT_TRUE(device.has_value());
  // Stays unredeemed, so the search covers an open invitation as well as a consumed one.
  const std::string pending = invite({"b"});
  // Takes only the part after the dot; the device id before it is kept readable in the database
  // and would be found.
  const std::string secret(device->credential.view().substr(23));
  // While the store is open (the write-ahead log holds the latest pages) and after it closed.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string content = read_file(entry.path());
      EXPECT_EQ(content.find(token), std::string::npos) << entry.path();
      EXPECT_EQ(content.find(pending), std::string::npos) << entry.path();
      EXPECT_EQ(content.find(secret), std::string::npos) << entry.path();
    }
    // Closes the database after the first pass. On the second pass the pointer is already empty
    // and this does nothing.
    store_.reset();
  }
}

// Redemptions of one token from several threads at once (through two connections to the same
// file as well) give exactly one device.
TEST_F(PairingStoreTest, AnInvitationIsConsumedOnceUnderConcurrentRedemptions) {
  // A second store has its own mutex, so between the two only the database transaction can keep a
  // token from being redeemed twice.
  auto second_store = open_pairing_store(dir_.path(), clock_).value();
  for (int round = 0; round < 5; ++round) {
    const std::string token = invite();
    std::atomic<int> devices{0}, errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // t is captured by value because the loop changes it while threads are running. Even numbers
      // use the first store and odd ones the second, four threads each.
      threads.emplace_back([&, t] {
        PairingStore& store = t % 2 == 0 ? *store_ : *second_store;
        auto redeemed = store.redeem_invitation(token, "Phone", kDay);
        if (!redeemed) {
          ++errors;
        } else if (redeemed->has_value()) {
          ++devices;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(devices.load(), 1);
    // The seven losers must get an empty result. A lock conflict between the connections that
    // surfaced as an error would be counted here.
    EXPECT_EQ(errors.load(), 0);
  }
  EXPECT_EQ(store_->list_paired_devices_rows().value().size(), 5u);
}

TEST(RandomTokenTest, IsFortyThreeUrlSafeCharacters) {
  const platform::SecretText a = random_token();
  const platform::SecretText b = random_token();
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_EQ(a.view().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string_view::npos);
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace brisvale::pairing
