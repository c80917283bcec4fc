/*
 * Tests the launcher's self-update from the version check to the replaced executable. A fake HTTP
 * server offers version.txt, the asset and its signature; TestKey signs the asset, and the update
 * code reports its progress as events on a channel that the tests drain and compare. The
 * SelfUpdate fixture calls the update code in-process with a restarter that refuses,
 * CheckLauncherUpdate adds the detection of the install kind, and SelfUpdateProgram runs real
 * programs that replace themselves. A published version must be above 0.2.0 for an update to go
 * ahead.
 */
#include "backend/update/update.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace runtime = utils::runtime;
using namespace std::chrono_literals;
using bridge::UpdateState;
using Response = test::FakeHttpServer::Response;
using utils::log::Level;

const bool kOnWindows = update_os_name() == "windows";
const std::string kReleaseFolder = "/launcher/" + std::string(update_os_name()) + "/";
// Passing no install kind gives the asset name of an ordinary install; the signature is served
// under the same path with ".sig" added.
const std::string kAssetPath = kReleaseFolder + std::string(update_asset_name(std::nullopt));
const std::string kVersionPath = kReleaseFolder + "version.txt";

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// One deleter with an overload for each OpenSSL type, so that unique_ptr can release the key
// context, the digest context and the BIO.
struct ContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// A key pair made for the test run with OpenSSL's own calls (not the launcher's verifier), and
// signatures by its private half.
class TestKey {
 public:
  // ADD_FAILURE does not stop the run, so each early return leaves a key object with an empty PEM,
  // and possibly no key, behind a test already marked as failed.
  TestKey() {
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1) {
      ADD_FAILURE() << "no Ed25519 key";
      return;
    }
    // Key generation allocated the key through the raw pointer; from here key_ owns it.
    key_.reset(made);
    std::unique_ptr<BIO, ContextFree> pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_PUBKEY(pem.get(), key_.get()) != 1) {
      ADD_FAILURE() << "no PEM of the public key";
      return;
    }
    char* text = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed
    // at the end of the constructor.
    const long size = BIO_get_mem_data(pem.get(), &text);
    public_pem_.assign(text, static_cast<std::size_t>(size));
    // The file form is for the child programs, which get the key as a path; the in-process tests
    // pass the PEM text.
    test::write_file(public_key_path(), public_pem_);
  }
  const std::string& public_pem() const { return public_pem_; }
  fs::path public_key_path() const { return dir_.path() / "public.pem"; }

  // Returns the raw Ed25519 signature of data, 64 bytes long, or an empty string after recording a
  // failure.
  std::string sign(std::string_view data) const {
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // Ed25519 does its own hashing, so no digest is named here, and the data has to go through the
    // one-shot EVP_DigestSign in a single piece.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
      ADD_FAILURE() << "signing failed";
      return {};
    }
    signature.resize(size);
    return signature;
  }

 private:
  test::TempDir dir_;
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::string public_pem_;
};

const TestKey& test_key() {
  // Made on first use and shared by the tests of this process; its temporary folder with the PEM
  // file lives just as long.
  static const TestKey key;
  return key;
}

// Stands in for the real restart, which would end the test process. It counts the calls and always
// returns an error, so a successful replacement still ends in a Failed state in these tests.
class RecordingRestarter final : public utils::platform::Restarter {
 public:
  utils::IoError restart() override {
    ++calls;
    return utils::IoError::custom(utils::IoError::Kind::Other, "restart refused in tests");
  }
  int calls = 0;
};

std::vector<UpdateState> statuses_of(std::vector<bridge::BackendEvent>& events) {
  std::vector<UpdateState> statuses;
  for (auto& event : events) {
    // Other events, such as notices, are skipped, so tests that care about them look at the event
    // list itself.
    if (auto* status = std::get_if<bridge::UpdateStatus>(&event)) statuses.push_back(status->state);
  }
  return statuses;
}

// Reads until recv_until yields nothing. The senders must be gone by then, or the loop sits out
// its deadline; the 20 s start afresh for each event and so bound a single wait, not the whole
// drain.
std::vector<bridge::BackendEvent> drain(runtime::Receiver<bridge::BackendEvent>& rx) {
  std::vector<bridge::BackendEvent> events;
  while (auto event = rx.recv_until(runtime::Clock::now() + 20s))
    events.push_back(std::move(*event));
  return events;
}

// Starts as an executable of this system does; the rest is filler.
const std::string kExecutableAsset = (kOnWindows ? std::string("MZ")
                                                 : std::string("\x7f"
                                                               "ELF\x02\x01\x01",
                                                               7)) +
                                     std::string(200, 'n');

// Google Test builds this fixture anew for each test, so each starts with its own server, folder
// and "old launcher" file.
class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() {
    test::write_file(executable, "old launcher");
    fs::permissions(executable, fs::perms(0755));
  }

  // Serves the three release files as given and checks nothing, which lets a test pair an asset
  // with a signature that does not fit.
  void publish(std::string version, std::string asset, std::string signature) {
    server.serve(std::string(kVersionPath), {.body = std::move(version)});
    server.serve(std::string(kAssetPath), {.body = std::move(asset)});
    server.serve(std::string(kAssetPath) + ".sig", {.body = std::move(signature)});
  }

  std::vector<UpdateState> run_update() {
    auto [tx, rx] = runtime::channel<bridge::BackendEvent>();
    download_and_replace_launcher(client, tx, config);
    // Drops the sender held here; otherwise the channel would stay open and drain would wait for
    // its deadline.
    tx = {};
    auto events = drain(rx);
    return statuses_of(events);
  }

  test::FakeHttpServer server;
  test::TempDir dir;
  fs::path executable =
      dir.path() / "app" / (kOnWindows ? "tarvin-launcher.exe" : "tarvin-launcher");
  std::shared_ptr<RecordingRestarter> restarter = std::make_shared<RecordingRestarter>();
  // Uses the server, the restarter and the executable path declared above, so it has to stay below
  // them. The delay of 0 ms spares the tests the pause before the update is applied.
  UpdateConfig config{.home_server = *utils::Url::parse(server.base_url()),
                      .public_key_pem = test_key().public_pem(),
                      .restarter = restarter,
                      .executable = executable,
                      .apply_delay = 0ms};
  utils::http::Client client = *utils::http::Client::build();
};

TEST_F(SelfUpdate, FetchReleaseInfoReadsTheTrimmedVersionAndFormsTheAssetAddress) {
  // The spaces and the line break are to be trimmed, while the leading "v" stays in the reported
  // version.
  server.serve(std::string(kVersionPath), {.body = "  v0.3.0 \n", .content_type = "text/plain"});
  auto release = fetch_release_info(client, config.home_server, std::nullopt);
  ASSERT_TRUE(release) << release.error().message();
  // The result has two levels: the outer one says whether the check worked, the inner one whether
  // there is a newer release. An equal version, as in the last part of this test, is a success
  // with nothing inside.
  ASSERT_TRUE(*release);
  EXPECT_EQ(**release, (ReleaseInfo{"v0.3.0", server.url(kAssetPath)}));

  auto flatpak = fetch_release_info(client, config.home_server, InstallKind::Flatpak);
  ASSERT_TRUE(flatpak && *flatpak);
  EXPECT_EQ((*flatpak)->download_url, server.url(kReleaseFolder + "launcher.flatpak"));

  server.serve(std::string(kVersionPath), {.body = "0.2.0\n"});
  auto same = fetch_release_info(client, config.home_server, std::nullopt);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
}

TEST_F(SelfUpdate, FailedChecksSayWhetherTheServerWasUnreachable) {
  // An absent answer means that the fake server is not asked, because home points somewhere else.
  struct Case {
    std::string name;
    std::string home;
    std::optional<Response> answer;
    UpdateError::Kind kind;
    bool network;
  };
  // Nothing listens on this port, so the connection is refused. Plain http is accepted for this
  // loopback address, unlike for the named host in the last case.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  // The network flag separates "could not reach it" from "it answered badly": a 523 status, where
  // a proxy reports the origin as unreachable, counts as the former and a 404 as the latter.
  const std::vector<Case> cases = {
      {"not found", server.base_url(), Response{.status = 404}, UpdateError::Kind::Http, false},
      {"origin unreachable", server.base_url(), Response{.status = 523}, UpdateError::Kind::Http,
       true},
      {"refused", refused, std::nullopt, UpdateError::Kind::Http, true},
      {"garbage", server.base_url(), Response{.body = "garbage"}, UpdateError::Kind::NotSemver,
       false},
      {"plain http", "http://updates.example", std::nullopt, UpdateError::Kind::InsecureUrl, false},
  };
  for (const auto& c : cases) {
    if (c.answer) server.serve(std::string(kVersionPath), *c.answer);
    config.home_server = *utils::Url::parse(c.home);
    auto release = fetch_release_info(client, config.home_server, std::nullopt);
    ASSERT_FALSE(release) << c.name;
    EXPECT_EQ(release.error().kind(), c.kind) << c.name;
    EXPECT_EQ(is_network_error(release.error()), c.network) << c.name;

    test::LogCapture logs;
    // Runs the whole update against the same answer: its single event must carry the same message
    // and flag as the direct check above.
    EXPECT_THAT(run_update(),
                ::testing::ElementsAre(UpdateState::Failed{c.network, release.error().message()}))
        << c.name;
    EXPECT_TRUE(logs.contains(Level::Error, kUpdateLogTarget, "Failed to check for updates: "));
  }
  EXPECT_EQ(test::read_file(executable), "old launcher");
}

TEST_F(SelfUpdate, UpToDateWhenTheReleaseIsNotNewer) {
  publish("v0.2.0", kExecutableAsset, test_key().sign(kExecutableAsset));
  EXPECT_THAT(run_update(), ::testing::ElementsAre(UpdateState::UpToDate{}));
  // The asset on offer is valid, so the missing request shows that the version alone stopped the
  // update.
  EXPECT_EQ(server.request_count(kAssetPath), 0U);
}

TEST_F(SelfUpdate, ReplacesTheExecutableWithTheVerifiedReleaseAndRestarts) {
  publish("0.3.0", kExecutableAsset, test_key().sign(kExecutableAsset));
  auto statuses = run_update();

  EXPECT_EQ(test::read_file(executable), kExecutableAsset);
  EXPECT_EQ(restarter->calls, 1);
  // Lists the folder afterwards so that a leftover temporary file would be noticed.
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(executable.parent_path())) {
    beside.push_back(entry.path().filename());
  }
  if (kOnWindows) {
    // The old file, which a running launcher holds open, waits beside it for the next start.
    const fs::path old = executable.filename().native() + fs::path(".old").native();
    EXPECT_THAT(beside, ::testing::UnorderedElementsAre(executable.filename(), old));
    EXPECT_EQ(test::read_file(executable.parent_path() / old), "old launcher");
    // Offering the running version gives the second run nothing to install, yet it still has to
    // clear away the old file.
    publish("0.2.0", kExecutableAsset, test_key().sign(kExecutableAsset));
    EXPECT_THAT(run_update(), ::testing::ElementsAre(UpdateState::UpToDate{}));
    EXPECT_FALSE(fs::exists(executable.parent_path() / old));
  } else {
    // The new file must take over the mode of the one it replaces, or it could not be started.
    EXPECT_EQ(fs::status(executable).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_THAT(beside, ::testing::ElementsAre(executable.filename()));
  }
  // The number of download events is not fixed, so the last three are counted from the end: the
  // final chunk, Applying, then Failed from the refused restart.
  ASSERT_GE(statuses.size(), 3U);
  const auto& last_chunk = std::get<UpdateState::Downloading>(statuses[statuses.size() - 3]);
  EXPECT_EQ(last_chunk.downloaded, kExecutableAsset.size());
  EXPECT_EQ(last_chunk.total, kExecutableAsset.size());
  EXPECT_EQ(statuses[statuses.size() - 2], UpdateState{UpdateState::Applying{}});
  // The refused restart is reported like any failed apply step.
  EXPECT_EQ(statuses.back(), (UpdateState{UpdateState::Failed{false, "restart refused in tests"}}));
}

TEST_F(SelfUpdate, AnAssetThatFailsItsChecksLeavesTheExecutableAlone) {
  // The defaults describe a normal download, so a case names just what it changes.
  struct Case {
    std::string name;
    std::string asset;
    std::optional<std::string> signature;  // none: answered with 404
    int asset_status = 200;
    std::uint64_t max_size = kMaxUpdateSize;
    std::string message{};  // empty: any
  };
  // The header and filler of the small asset come on top of 1 MiB, which puts this one just over
  // the 1 MiB cap.
  const std::string big_asset = kExecutableAsset + std::string(1024 * 1024, 'n');
  // Each case breaks one thing. "garbage" carries a valid signature and is still refused, so a
  // signature alone is not enough. The two caps also check the wording: 64 is given in bytes, 1024
  // * 1024 as 1 MiB.
  const std::vector<Case> cases = {
      {"signature of other bytes", kExecutableAsset, test_key().sign("other bytes")},
      {"truncated signature", kExecutableAsset, test_key().sign(kExecutableAsset).substr(0, 63)},
      {"no signature", kExecutableAsset, std::nullopt},
      {"not an executable", "garbage", test_key().sign("garbage")},
      {"asset missing", kExecutableAsset, test_key().sign(kExecutableAsset), 404},
      {"over the size cap", kExecutableAsset, test_key().sign(kExecutableAsset), 200, 64,
       "the update is larger than 64 bytes"},
      {"over a cap of whole MiB", big_asset, test_key().sign(big_asset), 200, 1024 * 1024,
       "the update is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    server.serve(std::string(kVersionPath), {.body = "0.3.0"});
    server.serve(std::string(kAssetPath), {.status = c.asset_status, .body = c.asset});
    server.serve(std::string(kAssetPath) + ".sig",
                 c.signature ? Response{.body = *c.signature} : Response{.status = 404});
    // Set anew in each round, since config is shared and a small cap would otherwise carry over to
    // the next case.
    config.max_size = c.max_size;
    test::LogCapture logs;
    auto statuses = run_update();
    ASSERT_FALSE(statuses.empty()) << c.name;
    const auto* failed = std::get_if<UpdateState::Failed>(&statuses.back());
    ASSERT_NE(failed, nullptr) << c.name;
    // The server did answer, so even the 404 cases must not be reported as unreachable.
    EXPECT_FALSE(failed->unreachable) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(failed->message, c.message) << c.name;
    }
    // Applying must not show up at all: the checks have to fail before the executable is touched.
    for (const auto& status : statuses) {
      EXPECT_FALSE(std::holds_alternative<UpdateState::Applying>(status)) << c.name;
    }
    EXPECT_TRUE(logs.contains(Level::Error, kUpdateLogTarget, "Failed to download update: "))
        << c.name;
    EXPECT_EQ(test::read_file(executable), "old launcher") << c.name;
    EXPECT_EQ(restarter->calls, 0) << c.name;
  }
}

// Each release file must end on https, whatever redirect led to it; plain http to another host
// (a second loopback address) stands for an attacker's answer.
TEST_F(SelfUpdate, ARedirectOffHttpsFailsForEachReleaseFile) {
  test::FakeHttpServer elsewhere(8, "127.0.0.2");
  const std::string signature = test_key().sign(kExecutableAsset);
  for (const std::string& redirected :
       {std::string(kVersionPath), std::string(kAssetPath), std::string(kAssetPath) + ".sig"}) {
    SCOPED_TRACE(redirected);
    // The fixture is shared by the three rounds, so the file and the restart count go back to
    // their starting values first.
    test::write_file(executable, "old launcher");
    restarter->calls = 0;
    publish("0.3.0", kExecutableAsset, signature);
    // The second server offers the same valid files, which leaves the address as the sole reason
    // to refuse.
    elsewhere.serve(std::string(kVersionPath), {.body = "0.3.0"});
    elsewhere.serve(std::string(kAssetPath), {.body = kExecutableAsset});
    elsewhere.serve(std::string(kAssetPath) + ".sig", {.body = signature});
    // Comes after publish because it replaces the answer for just this one path; the other two
    // files still come from the first server.
    server.serve(redirected, {.status = 302, .headers = {{"Location", elsewhere.url(redirected)}}});

    auto statuses = run_update();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(),
              (UpdateState{UpdateState::Failed{
                  false, "refusing to update from " + elsewhere.url(redirected) + ": not https"}}));
    // One request did reach the second server: the redirect is followed, and the address where it
    // ends is what gets refused.
    EXPECT_EQ(elsewhere.request_count(redirected), 1U);
    EXPECT_EQ(test::read_file(executable), "old launcher");
    EXPECT_EQ(restarter->calls, 0);
  }
}

TEST(UpdateFailures, OnlyPermissionAndReadOnlyErrorsMeanAReadOnlyInstall) {
  struct Case {
    int code;
    bool read_only;
  };
  // A cross-device rename (18) cannot happen beside the executable and is no sign of it.
  for (const Case& c : {Case{EACCES, true}, Case{EPERM, true}, Case{EROFS, true},
                        Case{EXDEV, false}, Case{ENOENT, false}, Case{ENOSPC, false}}) {
    // The permission and read-only codes count; a missing file or a full disk is an ordinary
    // failure that says nothing about the install.
    EXPECT_EQ(is_read_only_error(UpdateError::io(utils::IoError::from_os(c.code))), c.read_only)
        << c.code;
  }
  EXPECT_FALSE(is_read_only_error(UpdateError::bad_signature()));
  // A refused connection wrapped as a file error is not a network error: the kind of the
  // UpdateError counts, not just the code inside.
  EXPECT_FALSE(is_network_error(UpdateError::io(utils::IoError::from_os(ECONNREFUSED))));
}

TEST(InstallKindDetection, FollowsTheVariableThenTheInfoFileThenTheNixStore) {
  test::TempDir dir;
  // A folder is enough to stand for the info file, so the probe goes by existence and not by
  // content.
  fs::create_directory(dir.path() / "flatpak-info-folder");
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool flatpak_info;
    std::string executable;
    std::optional<InstallKind> kind;
  };
  // The variable counts even when empty and wins over a Nix path. The store is matched by whole
  // path parts, so /nix/store-old and /nix/storefoo do not belong to it.
  const std::vector<Case> cases = {
      {"flatpak id beats nix",
       {{"FLATPAK_ID", ""}},
       false,
       "/nix/store/abc/bin/launcher",
       InstallKind::Flatpak},
      {"info folder", {}, true, "/opt/launcher", InstallKind::Flatpak},
      {"nix store", {}, false, "/nix/store/abc-launcher/bin/launcher", InstallKind::Nix},
      {"store-old is not the store", {}, false, "/nix/store-old/bin/launcher", std::nullopt},
      {"storefoo is not the store", {}, false, "/nix/storefoo/launcher", std::nullopt},
      {"plain", {}, false, "/opt/launcher", std::nullopt},
  };
  for (const auto& c : cases) {
    // The lookup returns pointers into the case's own map, which outlives the probe. An unset
    // variable has to give null, since an empty string counts as set.
    InstallProbe probe{
        .getenv = [&c](const char* name) -> const char* {
          auto found = c.env.find(name);
          return found == c.env.end() ? nullptr : found->second.c_str();
        },
        .flatpak_info = c.flatpak_info ? dir.path() / "flatpak-info-folder" : dir.path() / "none",
        .executable = fs::path(c.executable)};
    EXPECT_EQ(detect_install_kind(probe), c.kind) << c.name;
  }
}

class CheckLauncherUpdate : public SelfUpdate {
 protected:
  std::vector<bridge::BackendEvent> check(std::map<std::string, std::string> env,
                                          std::string executable_path = "/opt/launcher") {
    // The map is captured by value, so the returned pointers stay valid as long as the lambda that
    // holds the copy.
    InstallProbe probe{.getenv = [env](const char* name) -> const char* {
                         auto found = env.find(name);
                         return found == env.end() ? nullptr : found->second.c_str();
                       },
                       .flatpak_info = dir.path() / "no-flatpak-info",
                       .executable = fs::path(executable_path)};
    auto [tx, rx] = runtime::channel<bridge::BackendEvent>();
    // Hands over the sender instead of keeping one here, so drain can see the channel close once
    // the check has let go of it.
    check_launcher_update(client, std::move(tx), config, probe);
    return drain(rx);
  }
};

TEST_F(CheckLauncherUpdate, TheBuildToolSkipsTheCheck) {
  publish("0.3.0", kExecutableAsset, test_key().sign(kExecutableAsset));
  test::LogCapture logs;
  // The variable is set but empty, and that is enough: a newer release is on offer, yet the server
  // gets no request.
  auto events = check({{std::string(kDevRunVariable), ""}});
  EXPECT_THAT(statuses_of(events), ::testing::ElementsAre(UpdateState::Idle{}));
  EXPECT_EQ(events.size(), 1U);
  EXPECT_EQ(server.requests().size(), 0U);

  // A value that is not UTF-8 does not count.
  server.serve(std::string(kVersionPath), {.body = "0.2.0"});
  events = check({{std::string(kDevRunVariable), "\xff"}});
  EXPECT_THAT(statuses_of(events),
              ::testing::ElementsAre(UpdateState::Checking{}, UpdateState::UpToDate{}));
}

TEST_F(CheckLauncherUpdate, AnOrdinaryInstallChecksThenUpdates) {
  // The version offered equals the running one, so the events show the order of states without an
  // update starting.
  publish("0.2.0", kExecutableAsset, test_key().sign(kExecutableAsset));
  auto events = check({});
  EXPECT_THAT(statuses_of(events),
              ::testing::ElementsAre(UpdateState::Checking{}, UpdateState::UpToDate{}));
}

TEST_F(CheckLauncherUpdate, AManagedInstallOnlyGetsOneNotice) {
  publish("0.3.0", kExecutableAsset, test_key().sign(kExecutableAsset));
  test::LogCapture logs;
  auto events = check({{"FLATPAK_ID", "org.example.Launcher"}});
  ASSERT_EQ(events.size(), 2U);
  // For a managed install the state goes straight to Idle, and the newer version arrives as a
  // notice instead of a status.
  EXPECT_EQ(std::get<bridge::UpdateStatus>(events[0]).state, UpdateState{UpdateState::Idle{}});
  const auto& notice = std::get<bridge::Notify>(events[1]);
  EXPECT_EQ(notice.level, bridge::NotificationLevel::Warning);
  EXPECT_EQ(notice.text, "A new launcher version is available. Update it with \"flatpak update\".");
  EXPECT_TRUE(logs.contains(Level::Info, kUpdateLogTarget,
                            "Installed via Flatpak, only checking for update notifications"));
  // The package manager owns the files here, so the asset must not even be downloaded.
  EXPECT_EQ(server.request_count(kAssetPath), 0U);

  // The same release with a Nix path: just the advice in the notice changes.
  events = check({}, "/nix/store/abc/bin/tarvin-launcher");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(std::get<bridge::Notify>(events[1]).text,
            "A new launcher version is available. Update it through Nix.");

  // No notice and no status when the check fails.
  server.serve(std::string(kVersionPath), {.status = 404});
  events = check({}, "/nix/store/abc/bin/tarvin-launcher");
  // One event remains where the successful checks above gave two; the failure itself goes to the
  // log as a warning.
  EXPECT_EQ(events.size(), 1U);
  EXPECT_TRUE(logs.contains(Level::Warn, kUpdateLogTarget, "Failed to check for updates: "));
}

// The whole programs: launcher A replaces itself with launcher B and starts it.
class SelfUpdateProgram : public SelfUpdate {
 protected:
  SelfUpdateProgram() {
    // The folders are opened to other users because one test lets the program drop to an ordinary
    // user, who must still be able to reach the executable.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir.path() / "app", fs::perms(0755));
    // Overwrites the placeholder text that the base fixture wrote, so the "old launcher" is now a
    // program that can run.
    fs::copy_file(TARVIN_UPDATE_PROBE_A, executable, fs::copy_options::overwrite_existing);
    fs::permissions(executable, fs::perms(0755));
    old_bytes = test::read_file(executable);
    new_bytes = test::read_file(TARVIN_UPDATE_PROBE_B);
    // Copied out of the shared key's own folder into this one and made readable for other users as
    // well.
    fs::copy_file(test_key().public_key_path(), key_path);
    fs::permissions(key_path, fs::perms(0644));
  }

  // Runs A; its output when it did not restart.
  std::string run_a(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {server.base_url(), key_path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = test::ChildProcess::spawn(
        {.program = executable, .args = args, .env = {{"TARVIN_UPDATE_MARKER", marker.string()}}});
    EXPECT_TRUE(child) << child.error();
    // EXPECT_TRUE only records the failure, so without this return the code below would use a
    // child that was never started.
    if (!child) return {};
    auto status = child->wait_for(60s);
    EXPECT_TRUE(status);
    // Kept so that a failing test can print what the program wrote there.
    last_stderr = child->stderr_text();
    return child->stdout_text();
  }

  // The new program, started by the old one after it has ended, has written its marker.
  bool wait_for_marker() {
    // run_a waits only for the process it spawned, so the new program may still be starting when
    // it returns; hence the polling.
    return test::eventually([&] { return fs::exists(marker); });
  }

  fs::path key_path = dir.path() / "public.pem";
  fs::path marker = dir.path() / "marker";
  std::string old_bytes;
  std::string new_bytes;
  std::string last_stderr;
};

TEST_F(SelfUpdateProgram, ReplacesItselfAndStartsTheNewVersionWithItsArguments) {
  publish("0.3.0", new_bytes, test_key().sign(new_bytes));
  std::string output = run_a({"--profile", "two words"});
  ASSERT_TRUE(wait_for_marker()) << output << last_stderr;
  EXPECT_EQ(test::read_file(executable), new_bytes);
  // The marker holds the arguments one per line. "two words" on a single line shows that the
  // restart passed it on as one argument.
  EXPECT_EQ(test::read_file(marker),
            server.base_url() + "\n" + key_path.string() + "\n--profile\ntwo words\n");
}

TEST_F(SelfUpdateProgram, FailuresLeaveTheOldProgram) {
  struct Case {
    std::string name;
    std::string version;
    int asset_status;
    std::string signature;
    std::string expected_prefix;
  };
  // Only the start of the output is compared. The second number is 0 in these cases because the
  // server answered; it turns to 1 below, once the server has been stopped.
  const std::vector<Case> cases = {
      {"bad signature", "0.3.0", 200, test_key().sign("other"), "status 5 0 "},
      {"garbage version", "garbage", 200, test_key().sign(new_bytes), "status 5 0 "},
      {"asset missing", "0.3.0", 404, test_key().sign(new_bytes), "status 5 0 "},
  };
  for (const auto& c : cases) {
    server.serve(std::string(kVersionPath), {.body = c.version});
    server.serve(std::string(kAssetPath), {.status = c.asset_status, .body = new_bytes});
    server.serve(std::string(kAssetPath) + ".sig", {.body = c.signature});
    EXPECT_THAT(run_a(), ::testing::StartsWith(c.expected_prefix)) << c.name;
    // Byte for byte the old program, which also allows the next case to start it again.
    EXPECT_EQ(test::read_file(executable), old_bytes) << c.name;
    EXPECT_FALSE(fs::exists(marker)) << c.name;
  }
  // Has to come last, because the cases above need the server.
  server.stop();
  EXPECT_THAT(run_a(), ::testing::StartsWith("status 5 1 "));
  EXPECT_EQ(test::read_file(executable), old_bytes);
}

TEST_F(SelfUpdateProgram, AnUnwritableFolderIsAReadOnlyInstall) {
  publish("0.3.0", new_bytes, test_key().sign(new_bytes));
  // As root the bits would not stop the write: A then drops to an ordinary user.
  fs::permissions(executable.parent_path(), fs::perms(0555));
  // The folder has lost its write bits, so the new file cannot be put in place. The whole output
  // is compared here: this outcome has its own status without any message.
  EXPECT_EQ(run_a({"--drop-privileges"}), "status 6\n");
  // Gives the write bit back so that the temporary folder can be removed afterwards.
  fs::permissions(executable.parent_path(), fs::perms(0755));
  EXPECT_EQ(test::read_file(executable), old_bytes);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tarvin::backend
