// The self-updater: versions, minisign verification against the real minisign tool, the manifest,
// and installation against a local HTTP server, with every hostile case refused and nothing left.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>

#include <chrono>
#include <future>
#include <random>

#include "app/app_config.hpp"
#include "app/plugins.hpp"
#include "app/run.hpp"
#include "bridge_client.hpp"
#include "core_support.hpp"
#include "test_env.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "updater/updater.hpp"
#include "updater_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cnui;
using namespace cnui::updater;
using namespace cnui::test;

// ---------------------------------------------------------------------------------------------
// Minisign, against signatures made by the minisign tool

class MinisignTest : public ::testing::Test {
 protected:
  // Both key pairs and the signed file are made once for the suite and shared by its tests, which
  // read them but do not change them. They are held by pointers because a static fixture member
  // exists before the folder it depends on does.
  static void SetUpTestSuite() {
    // mkdtemp fills in the X's in place and returns the same buffer, so the template has to be a
    // writable array and not a string literal.
    char tmpl[] = "/tmp/cnui-minisign-XXXXXX";
    dir_ = new fs::path(::mkdtemp(tmpl));
    key_ = new MinisignKey(*dir_ / "a");
    other_ = new MinisignKey(*dir_ / "b");
    write_file(*dir_ / "data.bin", program_text("new", 70000));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    // The folder goes before dir_ itself is deleted, since its path is read through that pointer.
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string data() { return read_file(*dir_ / "data.bin"); }
  // Runs the three steps in the updater's order: parse the key, parse the signature, verify. The
  // first failure is returned as it is, so a parse error and a failed verification arrive in the
  // same form and a test has to look at the text to tell them apart.
  static Status check(const MinisignKey& key, const std::string& sig_text, const std::string& bytes) {
    auto k = parse_public_key(key.pub_text());
    if (!k) return k.take_error();
    auto s = parse_signature(sig_text);
    if (!s) return s.take_error();
    return verify(*k, *s, bytes);
  }
  static fs::path* dir_;
  static MinisignKey* key_;
  static MinisignKey* other_;
};
fs::path* MinisignTest::dir_;
MinisignKey* MinisignTest::key_;
MinisignKey* MinisignTest::other_;

TEST_F(MinisignTest, PublicKeyFromBase64MatchesTheToolsKeyId) {
  auto k = parse_public_key_base64(key_->pub_base64());
  ASSERT_TRUE(k.ok()) << k.error();
  // The tool names the key id in its comment line.
  EXPECT_EQ(lines_of(key_->pub_text())[0], "untrusted comment: minisign public key " + key_id_hex(k->key_id));
  // As one number: a key id whose top byte is zero has no leading zeros (one key in sixteen).
  KeyId id{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x00};
  // The id is stored lowest byte first, so the last array byte, 0x00, is the top one. Read from
  // the end the bytes are 00 23 45 67 89 AB CD EF, and printing them as one number leaves 14
  // digits instead of 16.
  EXPECT_EQ(key_id_hex(id), "23456789ABCDEF");
}

TEST_F(MinisignTest, VerifiesBothAlgorithmsAndRefusesChangedBytes) {
  std::string bytes = data();
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    std::string sig = key_->sign(*dir_ / "data.bin", legacy);
    // Two base64 characters cover 12 bits: the whole first byte and the upper half of the second.
    // 'E' is 0x45 in both marks; 'd' is 0x64 and 'D' is 0x44, so the second character has value 22
    // (W) for "Ed" and 20 (U) for "ED".
    EXPECT_EQ(lines_of(sig)[1].substr(0, 2), legacy ? "RW" : "RU");  // "Ed" / "ED" in base64
    auto ok = check(*key_, sig, bytes);
    EXPECT_TRUE(ok.ok()) << ok.error();
    std::string changed = bytes;
    // One flipped bit keeps the length the same, so this case rests on the content alone. The
    // shortened copy further down covers a missing last byte.
    changed[changed.size() / 2] ^= 1;
    auto bad = check(*key_, sig, changed);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("signature verification failed"), std::string::npos) << bad.error();
    EXPECT_FALSE(check(*key_, sig, bytes.substr(0, bytes.size() - 1)).ok());
  }
}

TEST_F(MinisignTest, RefusesAnotherKeyAKeyIdMismatchAndAnAlteredTrustedComment) {
  std::string bytes = data();
  std::string theirs = other_->sign(*dir_ / "data.bin");
  auto mismatch = check(*key_, theirs, bytes);
  ASSERT_FALSE(mismatch.ok());
  // The key id is compared before any signature is verified, which gives a wrong key a message of
  // its own, distinct from that of damaged data.
  EXPECT_NE(mismatch.error().find("not with the update key"), std::string::npos) << mismatch.error();

  // Another key's signature carrying our key id: the key id passes, the signature does not.
  auto lines = lines_of(theirs);
  // Decoded, the second line begins with the two-byte algorithm mark, followed by the key id.
  // Writing our id from offset 2 leaves the mark and the other key's signature bytes as they were.
  std::string raw = *decode_base64(lines[1]);
  auto ours = parse_public_key(key_->pub_text());
  std::copy(ours->key_id.begin(), ours->key_id.end(), raw.begin() + 2);
  lines[1] = base64(raw);
  auto forged = check(*key_, join_lines(lines), bytes);
  ASSERT_FALSE(forged.ok());
  EXPECT_NE(forged.error().find("signature verification failed"), std::string::npos) << forged.error();

  // Only the comment line is edited, after signing. The signature over the data still matches; the
  // fourth line, which signs that signature together with the comment, no longer does. The error
  // must therefore speak of the comment.
  auto mine = lines_of(key_->sign(*dir_ / "data.bin", false, "timestamp:1 file:release"));
  mine[2] = "trusted comment: timestamp:2 file:release";
  auto altered = check(*key_, join_lines(mine), bytes);
  ASSERT_FALSE(altered.ok());
  EXPECT_NE(altered.error().find("trusted comment was altered"), std::string::npos) << altered.error();
}

// ---------------------------------------------------------------------------------------------
// Checking and installing against a local HTTP server

constexpr const char* kOldProgram = "#!/bin/sh\necho old\n";

// The server, keys and archives belong to the suite, while each test gets its own install folder,
// settings and log. The two fixtures derived from this one are suites of their own, so they run
// the suite set-up and tear-down again and refill the same static pointers. Files a test writes
// into www_ stay there for later tests of the suite, so a test writes the manifest it relies on
// itself.
class UpdaterInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/cnui-updater-XXXXXX";
    root_ = new fs::path(::mkdtemp(tmpl));
    // mkdtemp makes the folder with mode 0700. Others need read and search permission because one
    // test installs as user 65534, who must be able to reach the install folder below this one.
    fs::permissions(*root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    key_ = new MinisignKey(*root_ / "key-a");
    other_ = new MinisignKey(*root_ / "key-b");
    // The stalling route promises 100000 bytes and sends none, and the short one promises 100000
    // and sends three. Both begin as ordinary 200 answers, so the failure shows up during the
    // transfer and not in the status.
    json routes = {
        {"/stall.tar.gz", {{"status", 200}, {"body", ""}, {"length", 100000}, {"stall", 30}}},
        {"/short.tar.gz", {{"status", 200}, {"body", "abc"}, {"length", 100000}}},
        {"/error.json", {{"status", 500}, {"body", "oops"}}},
        {"/moved.tar.gz", {{"status", 302}, {"location", "/good.tar.gz"}}},
    };
    server_ = new test::HttpFixture(*root_ / "server", routes);
    www_ = new fs::path(server_->www());
    // Used as the content packed into good.tar.gz and as the expected content of the target after
    // an installation, so the two cannot drift apart.
    new_program_ = new std::string(program_text("new", 200000));
    make_tar_gz(*www_ / "good.tar.gz", "[('corvantis_node_ui', 'file', open(" + py_path("new-program") + ").read())]");
    std::string good = read_file(*www_ / "good.tar.gz");
    std::string tampered = good;
    // The damaged archive keeps its length, and both it and the half archive are offered with the
    // good archive's signature. Verification must turn them down before anything tries to unpack
    // them.
    tampered[tampered.size() / 2] ^= 0x20;
    write_file(*www_ / "tampered.tar.gz", tampered);
    write_file(*www_ / "half.tar.gz", good.substr(0, good.size() / 2));
    // This one is signed properly by its test, so it passes verification and fails at the
    // unpacking step instead.
    write_file(*www_ / "not-an-archive.tar.gz", program_text("junk", 5000));
  }
  static void TearDownTestSuite() {
    // The server goes first, while the folder it serves from still exists.
    delete server_;
    delete key_;
    delete other_;
    fs::remove_all(*root_);
    delete root_;
    delete www_;
    delete new_program_;
  }
  // Python source naming a file that holds the new program (written on first use).
  static std::string py_path(const std::string& name) {
    fs::path p = *root_ / name;
    // Every name gets the same content, that of the new program. The file lies beside the served
    // folder, not in it, because it is read by the Python that builds archives.
    if (!fs::exists(p)) write_file(p, *new_program_);
    return "'" + p.string() + "'";
  }

  void SetUp() override {
    // A new numbered folder for each test holds nothing but the program, which lets
    // expect_untouched compare the complete list of names. The counter is never reset, so the
    // derived suites and the archive names drawn from it do not collide either.
    dir_ = *root_ / ("install-" + std::to_string(counter_++));
    fs::create_directories(dir_);
    target_ = dir_ / "corvantis_node_ui";
    write_file(target_, kOldProgram);
    fs::permissions(target_, fs::perms(0755));
    settings_.endpoint = server_->url() + "/latest.json";
    settings_.pubkey = key_->pub_base64();
    settings_.install_target = target_;
    // Version and platform are fixed here and not taken from the build or the machine, because the
    // trusted comment of an archive is compared with the exact text "corvantis_node_ui 0.9.0
    // linux-x86_64".
    settings_.current_version = "0.8.97";
    settings_.platform = "linux-x86_64";
    // One second without data is enough to give up, which keeps the stalled-server case short.
    // Limits not set here keep their defaults, and one test checks the default program cap.
    settings_.limits.stall_limit = std::chrono::milliseconds(1000);
    settings_.limits.connect_limit = std::chrono::milliseconds(5000);
    settings_.limits.manifest_time_limit = std::chrono::milliseconds(5000);
  }

  // An update of `file` served by the fixture, signed by `key`.
  AvailableUpdate update_for(const std::string& file, const MinisignKey& key, bool legacy = false) {
    // No comment is passed to sign, so its default has to name release 0.9.0 for linux-x86_64.
    // With any other text these updates would be refused although their signatures are valid.
    return update_with(file, key.sign(*www_ / file, legacy));
  }
  // Builds the update directly, without a manifest or a check, so a test can pair any served file
  // with any signature text.
  AvailableUpdate update_with(const std::string& file, const std::string& sig_text) {
    AvailableUpdate u;
    u.version = "0.9.0";
    u.current_version = "0.8.97";
    u.url = server_->url() + "/" + file;
    // An update carries the whole signature file, line breaks included, encoded once more in
    // base64. The text is encoded whatever it holds, so "hello\n" becomes valid base64 that fails
    // later, when its lines are counted.
    u.signature = base64(sig_text);
    return u;
  }
  Status install(const AvailableUpdate& u) {
    // Lines are appended and not cleared between calls, so after several installations in one test
    // log_ holds the lines of all of them.
    return download_and_install(settings_, u, [this](const std::string& line) { log_.push_back(line); });
  }
  void expect_untouched() {
    EXPECT_EQ(read_file(target_), kOldProgram);
    // Comparing the full set of names makes any scratch file or folder left beside the program a
    // failure, not only a changed program.
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"corvantis_node_ui"});
  }

  static fs::path* root_;
  static fs::path* www_;
  static MinisignKey* key_;
  static MinisignKey* other_;
  static test::HttpFixture* server_;
  static std::string* new_program_;
  static int counter_;
  fs::path dir_, target_;
  UpdaterSettings settings_;
  std::vector<std::string> log_;
};
fs::path* UpdaterInstall::root_;
fs::path* UpdaterInstall::www_;
MinisignKey* UpdaterInstall::key_;
MinisignKey* UpdaterInstall::other_;
test::HttpFixture* UpdaterInstall::server_;
std::string* UpdaterInstall::new_program_;
int UpdaterInstall::counter_ = 0;

TEST_F(UpdaterInstall, InstallsAVerifiedUpdateWithEitherAlgorithm) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    write_file(target_, kOldProgram);
    // 0750 differs from the 0755 that SetUp gives, so the later check passes only if the mode was
    // carried over from the program being replaced. Both content and mode are set again because
    // the first round has installed the new program.
    fs::permissions(target_, fs::perms(0750));
    auto r = install(update_for("good.tar.gz", *key_, legacy));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(target_), *new_program_);
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0750));  // the old program's bits
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"corvantis_node_ui"});
    EXPECT_EQ(run_program(target_), "new\n");
  }
  // Progress reached the log.
  bool downloaded = false, verified = false;
  for (const auto& l : log_) {
    downloaded |= l.find("[updater] downloaded") != std::string::npos;
    verified |= l.find("[updater] signature verified") != std::string::npos;
  }
  EXPECT_TRUE(downloaded && verified);
}

TEST_F(UpdaterInstall, HostileDownloadsAreRefusedWithNothingInstalledAndNothingLeft) {
  // Signatures edited from a good one.
  auto good_sig = lines_of(key_->sign(*www_ / "good.tar.gz"));
  auto altered_comment = good_sig;
  altered_comment[2] = "trusted comment: timestamp:9 file:other";
  auto foreign = lines_of(other_->sign(*www_ / "good.tar.gz"));
  auto forged = foreign;
  {
    // Our key id is put over the other key's signature, as in the minisign test. This gets past
    // the comparison of ids, so the case reaches the signature itself, while `foreign` stops at
    // the id.
    std::string raw = *decode_base64(forged[1]);
    auto ours = parse_public_key(key_->pub_text());
    std::copy(ours->key_id.begin(), ours->key_id.end(), raw.begin() + 2);
    forged[1] = base64(raw);
  }
  // The reason is a part of the expected error, and an empty one would match any error. The single
  // empty entry is filled in below, once its address is known.
  struct Case {
    std::string name;
    AvailableUpdate update;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"tampered archive", update_with("tampered.tar.gz", join_lines(good_sig)), "signature verification failed"},
      {"signature by another key", update_with("good.tar.gz", join_lines(forged)), "signature verification failed"},
      {"key id mismatch", update_with("good.tar.gz", join_lines(foreign)), "not with the update key"},
      {"tampered trusted comment", update_with("good.tar.gz", join_lines(altered_comment)),
       "trusted comment was altered"},
      {"truncated file", update_with("half.tar.gz", join_lines(good_sig)), "signature verification failed"},
      {"connection closed early", update_for("good.tar.gz", *key_), ""},
      {"stalled server", update_for("good.tar.gz", *key_), "no data received for"},
      {"missing archive", update_for("good.tar.gz", *key_), "HTTP status 404"},
      {"signature not base64", update_with("good.tar.gz", ""), "signature is not valid base64"},
      {"signature garbage", update_with("good.tar.gz", "hello\n"), "signature: expected 4 lines"},
      {"not an archive", update_for("not-an-archive.tar.gz", *key_), "could not be unpacked"},
  };
  // These lines go by position in the table: 5 is the early close, 6 the stall, 7 the missing
  // archive, 8 the signature that is not base64. A case inserted before them shifts the numbers.
  // The first three keep a valid signature and change only the address, so nothing but the
  // transfer can fail.
  cases[5].update.url = server_->url() + "/short.tar.gz";
  cases[5].reason = "download of " + cases[5].update.url + " failed";
  cases[6].update.url = server_->url() + "/stall.tar.gz";
  cases[7].update.url = server_->url() + "/nothing-here.tar.gz";
  // Set directly because update_with would encode the text, and the result would then be valid
  // base64.
  cases[8].update.signature = "@@@";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = install(c.update);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
    // The target is not written again between cases: each one starts from what the previous one
    // left, which this check has just found unchanged.
    expect_untouched();
  }
}

// A correctly signed archive of another release, replayed under a manifest that claims a newer
// version, is refused once its signature has verified: the trusted comment names the release.
TEST_F(UpdaterInstall, AnotherReleasesSignedArchiveIsRefused) {
  struct Case {
    std::string name, comment;
  };
  for (const auto& c : std::vector<Case>{
           {"older release", "corvantis_node_ui 0.8.50 linux-x86_64"},
           {"pre-release of the version", "corvantis_node_ui 0.9.0-rc.1 linux-x86_64"},
           {"other platform", "corvantis_node_ui 0.9.0 linux-aarch64"},
           {"other program", "corvantis_node_cli 0.9.0 linux-x86_64"},
           {"more after the release", "corvantis_node_ui 0.9.0 linux-x86_64 beta"},
           {"the tool's default comment", "timestamp:1766000000 file:corvantis_node_ui-0.9.0-linux-x86_64.tar.gz"},
       }) {
    SCOPED_TRACE(c.name);
    for (bool legacy : {false, true}) {
      // The right key signs the right bytes each time, so the signature verifies and the comment
      // is the sole ground for refusal. The whole text has to match: "0.9.0-rc.1" and a trailing "
      // beta" are refused just like another version.
      auto r = install(update_with("good.tar.gz", key_->sign(*www_ / "good.tar.gz", legacy, c.comment)));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "the update archive is signed as \"" + c.comment +
                               "\", not as \"corvantis_node_ui 0.9.0 linux-x86_64\": it is another release's archive");
      expect_untouched();
    }
  }
  // The same archive under the manifest of the release it was signed as installs.
  auto older =
      update_with("good.tar.gz", key_->sign(*www_ / "good.tar.gz", false, "corvantis_node_ui 0.8.50 linux-x86_64"));
  // 0.8.50 is lower than the running 0.8.97 and still installs. Leaving out older versions is the
  // part of check_for_update; the installation compares the signed release with the version in the
  // update it is given.
  older.version = "0.8.50";
  auto r = install(older);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(run_program(target_), "new\n");
}

TEST_F(UpdaterInstall, AnOversizedDownloadIsCutAtTheCap) {
  // The archive is correctly signed and otherwise installable, so the cap is what stops it.
  // good.tar.gz has to stay larger than 4096 bytes for this test to mean anything.
  settings_.limits.archive_max_bytes = 4096;
  auto r = install(update_for("good.tar.gz", *key_));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("larger than 4096 bytes"), std::string::npos) << r.error();
  expect_untouched();
}

TEST_F(UpdaterInstall, ArchivesWithTheWrongLayoutOrLinksOutAreRefused) {
  // A Python expression, pasted into the entry lists below, that reads the new program when the
  // archive is built. It spares the script from carrying the program's text.
  std::string payload = "open(" + py_path("new-program") + ").read()";
  struct Case {
    std::string name, entries, reason;
  };
  // Two kinds of refusal are told apart. Entries that would reach outside the unpacking folder are
  // rejected one by one: links out, climbing or absolute paths, writing through a link. Harmless
  // entries that are not exactly the one program fail on the layout, and most of those errors list
  // what was found.
  for (const auto& c : std::vector<Case>{
           {"extra file", "[('corvantis_node_ui','file'," + payload + "),('README','file','x')]", "it holds: "},
           {"nested", "[('bin/corvantis_node_ui','file'," + payload + ")]", "it holds: bin"},
           {"empty", "[]", "it holds: nothing"},
           {"folder in its place", "[('corvantis_node_ui','dir','')]", "must hold only the regular file"},
           {"wrong name", "[('corvantis-node-ui','file'," + payload + ")]", "it holds: corvantis-node-ui"},
           {"link out", "[('corvantis_node_ui','symlink','/bin/sh')]", "archive entry rejected"},
           {"link inside", "[('x','file','y'),('corvantis_node_ui','symlink','x')]", "must hold only"},
           {"write through a link", "[('d','symlink','" + dir_.string() + "'),('d/corvantis_node_ui','file','pwned')]",
            "archive entry rejected"},
           {"hard link out", "[('corvantis_node_ui','hardlink','" + target_.string() + "')]", "archive entry rejected"},
           {"climbing path", "[('../corvantis_node_ui','file','pwned')]", "archive entry rejected"},
           {"absolute path", "[('" + target_.string() + "','file','pwned')]", "archive entry rejected"},
       }) {
    SCOPED_TRACE(c.name);
    std::string file = "layout-" + std::to_string(counter_++) + ".tar.gz";
    make_tar_gz(*www_ / file, c.entries);
    // Each archive is signed with the right key, so it gets past verification and the unpacking
    // has to judge it.
    auto r = install(update_for(file, *key_));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
    expect_untouched();
  }
}

// A tar.gz whose entries state their sizes but whose data stops short: `entries` is a Python list
// of (name, stated size, bytes of data actually present). Made in a moment whatever size it states;
// unpacking it whole would fail on the missing data, so a refusal naming an entry proves the
// unpacking ended at that entry.
void make_cut_tar_gz(const fs::path& out, const std::string& entries) {
  fs::path script = out.string() + ".py";
  // The header is written with the stated size whatever data follows. Padding to tar's 512-byte
  // blocks is added only when the data is complete: 19 bytes get -19 % 512 = 493 zeros, so the
  // next header starts on a block boundary. An entry cut short gets none.
  write_file(script,
             "import gzip, sys, tarfile\n"
             "entries = " +
                 entries +
                 "\n"
                 "body = b''\n"
                 "for name, size, present in entries:\n"
                 "    i = tarfile.TarInfo(name); i.size = size; i.mode = 0o755\n"
                 "    data = present.encode() if isinstance(present, str) else present\n"
                 "    body += i.tobuf(tarfile.GNU_FORMAT) + data\n"
                 "    if len(data) == size: body += b'\\0' * (-size % 512)\n"
                 "open(sys.argv[1], 'wb').write(gzip.compress(body))\n");
  if (run_shell("python3 " + shell_quote(script.string()) + " " + shell_quote(out.string())) != 0)
    throw std::runtime_error("cannot write the archive " + out.string());
  fs::remove(script);
}

// The layout is judged while reading: an entry after the program ends the unpacking at once (the
// huge entry behind it is never reached), and a program stated larger than the cap is refused at
// its header, with the real 512 MiB cap.
TEST_F(UpdaterInstall, TheLayoutIsJudgedWhileReadingAndTheProgramIsCapped) {
  std::string program = "'#!/bin/sh\\necho new\\n'";
  // The stated 19 is the exact length of the script: 10 bytes for the first line and 9 for the
  // second, newlines included. A wrong count would leave out the padding, and the entry after it
  // could not be read as a header.
  std::string program_entry = "('corvantis_node_ui', 19, " + program + ")";
  // Makes sure the fixture has not lowered the cap: the errors below contain 536870912, which is
  // 512 * 1024 * 1024, and the smallest refused program states one byte more.
  ASSERT_EQ(settings_.limits.program_max_bytes, 512ull * 1024 * 1024);
  struct Case {
    std::string name, entries, error;
  };
  for (const auto& c : std::vector<Case>{
           {"an extra entry", "[" + program_entry + ", ('README', 1, 'x'), ('huge', 6 << 30, 'y' * 1000)]",
            "the update archive must hold only the regular file corvantis_node_ui; it holds: corvantis_node_ui, "
            "README"},
           {"a huge extra entry", "[" + program_entry + ", ('huge', 6 << 30, 'y' * 1000)]",
            "the update archive must hold only the regular file corvantis_node_ui; it holds: corvantis_node_ui, huge"},
           {"a huge first entry", "[('huge', 6 << 30, 'y' * 1000), " + program_entry + "]",
            "the update archive must hold only the regular file corvantis_node_ui; it holds: huge"},
           {"a program over the cap", "[('corvantis_node_ui', (512 << 20) + 1, 'z' * 1000)]",
            "the update's program corvantis_node_ui is larger than 536870912 bytes"},
           {"a 6 GiB program", "[('corvantis_node_ui', 6 << 30, 'z' * 1000)]",
            "the update's program corvantis_node_ui is larger than 536870912 bytes"},
       }) {
    SCOPED_TRACE(c.name);
    std::string file = "cut-" + std::to_string(counter_++) + ".tar.gz";
    make_cut_tar_gz(*www_ / file, c.entries);
    auto r = install(update_for(file, *key_));
    ASSERT_FALSE(r.ok());
    // The whole text is compared because the list of names is the evidence: in the first case it
    // ends with README and does not mention the huge entry after it.
    EXPECT_EQ(r.error(), c.error);
    expect_untouched();
  }
  // A program of exactly the cap's size passes the check (here a small cap and the real program).
  settings_.limits.program_max_bytes = new_program_->size();
  auto at_cap = install(update_for("good.tar.gz", *key_));
  ASSERT_TRUE(at_cap.ok()) << at_cap.error();
  // The installation at the cap has replaced the program, so the old one is put back for
  // expect_untouched to compare with.
  write_file(target_, kOldProgram);
  settings_.limits.program_max_bytes = new_program_->size() - 1;
  auto over = install(update_for("good.tar.gz", *key_));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "the update's program corvantis_node_ui is larger than " +
                              std::to_string(new_program_->size() - 1) + " bytes");
  expect_untouched();
}

// A fetch that begins over https is never continued over plain http: the manifest and the archive
// behind a redirect to http are refused, while redirects to https, and between the plain http test
// servers, are followed. The https server's certificate is trusted by a child process in a private
// mount namespace, whose system certificate bundle is this one plus the test certificate.
TEST_F(UpdaterInstall, RedirectsFromHttpsGoOnlyToHttps) {
  fs::path tls = *root_ / ("tls-" + std::to_string(counter_++));
  fs::create_directories(tls);
  const fs::path system_bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!fs::exists(system_bundle)) GTEST_SKIP() << "no system certificate bundle to extend";
  ASSERT_EQ(run_shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
                      "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                      shell_quote((tls / "key.pem").string()) + " -out " + shell_quote((tls / "cert.pem").string()) +
                      " >/dev/null 2>&1"),
            0);
  write_file(tls / "bundle.crt", read_file(system_bundle) + "\n" + read_file(tls / "cert.pem"));

  // The manifest and the archive exist on both servers. If a redirect to http were followed, it
  // would end in a success that shows in the report, not in some other error.
  write_file(*www_ / "latest.json", manifest("0.9.0"));
  const std::string plain = server_->url();
  json routes = {
      {"/down.json", {{"status", 302}, {"location", plain + "/latest.json"}}},
      {"/down.tar.gz", {{"status", 301}, {"location", plain + "/good.tar.gz"}}},
      {"/up.json", {{"status", 302}, {"location", "/latest.json"}}},
      {"/up.tar.gz", {{"status", 307}, {"location", "/good.tar.gz"}}},
  };
  test::HttpFixture secure(tls / "https", routes, tls / "cert.pem", tls / "key.pem");
  fs::copy_file(*www_ / "good.tar.gz", secure.www() / "good.tar.gz");
  write_file(secure.www() / "latest.json", manifest("0.9.0"));
  const std::string https = secure.url();
  // Without this the redirects might start from plain http, and the refusal would not be exercised
  // at all.
  ASSERT_EQ(https.rfind("https://", 0), 0u);

  auto out = cnui::test::answer_from_child([&]() -> std::optional<std::string> {
    // The mounts are made private before the bundle is bound over, because a shared mount would
    // pass the change on to the rest of the system. Creating the namespace needs privileges;
    // without them the child gives no answer and the test is skipped.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((tls / "bundle.crt").c_str(), system_bundle.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::nullopt;
    // The child collects its results as text, one line per address, and the parent compares them,
    // since an expectation that failed in the child would not be counted in the parent.
    std::string report;
    for (const char* path : {"/up.json", "/down.json"}) {
      UpdaterSettings s = settings_;
      s.endpoint = https + path;
      auto r = check_for_update(s);
      report += std::string(path) + ": " + (r ? (r->has_value() ? (*r)->version : "none") : r.error()) + "\n";
    }
    for (const std::string& url : {https + "/up.tar.gz", https + "/down.tar.gz", plain + "/moved.tar.gz"}) {
      write_file(target_, kOldProgram);
      // The signature made for good.tar.gz fits all three addresses, because each redirect, where
      // it is followed, leads to the same bytes.
      auto u = update_for("good.tar.gz", *key_);
      u.url = url;
      auto r = install(u);
      report += url.substr(url.rfind('/')) + ": " + (r ? read_file(target_).substr(0, 20) : r.error()) + "\n";
    }
    return report;
  });
  if (!out) GTEST_SKIP() << "no private mount namespace here";
  const std::string refusal = "refused a redirect from https to a plain http address";
  EXPECT_EQ(*out,
            "/up.json: 0.9.0\n"
            "/down.json: update manifest " +
                https + "/down.json could not be fetched: " + refusal + "\n" +
                "/up.tar.gz: " + new_program_->substr(0, 20) + "\n" + "/down.tar.gz: download of " + https +
                "/down.tar.gz failed: " + refusal + "\n" + "/moved.tar.gz: " + new_program_->substr(0, 20) + "\n");
  // The private namespace changes the view of mounts, not the files below them, so the child's
  // installations happened in the real folder and must have left no scratch there.
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"corvantis_node_ui"});
}

// Runs `fn` as an unprivileged user when the tests run as root (root writes anywhere); its error
// text, or "" on success.
std::string as_unprivileged(const std::function<Status()>& fn) {
  auto text = [&] {
    auto r = fn();
    return r ? std::string() : r.error();
  };
  // An ordinary user is already bound by the folder's permissions, so no child is needed.
  if (::geteuid() != 0) return text();
  auto out = cnui::test::answer_from_child([&]() -> std::optional<std::string> {
    // Groups are dropped before the user, because after setuid the process would no longer be
    // allowed to change them. It is done in a child since the process could not take its
    // privileges back.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return std::nullopt;
    return text();
  });
  // This text contains no expected reason, so a child that could not drop its privileges makes the
  // test fail instead of passing or being skipped.
  return out ? *out : "the unprivileged child failed";
}

TEST_F(UpdaterInstall, AnUnwritableInstallFolderIsRefused) {
  // Signed here, before the change of user, so that only the installation runs without privileges.
  auto update = update_for("good.tar.gz", *key_);
  fs::permissions(dir_, fs::perms(0555));
  std::string error = as_unprivileged([&] { return install(update); });
  // Restored before anything is checked: when the tests do not run as root, the suite's clean-up
  // could not empty a read-only folder.
  fs::permissions(dir_, fs::perms(0755));
  EXPECT_NE(error.find("no permission to write in " + dir_.string()), std::string::npos) << error;
  expect_untouched();
}

// A full disk, during the download and during the unpacking: the install folder is a small tmpfs
// in a private mount namespace of a child process.
TEST_F(UpdaterInstall, AFullDiskIsRefusedWithNothingLeft) {
  auto update = update_for("good.tar.gz", *key_);
  std::uint64_t archive = fs::file_size(*www_ / "good.tar.gz");
  // The second disk holds the archive plus 16384 bytes, less than the program needs by itself, so
  // the download fits and the unpacking runs out of space. If the program compressed so well that
  // its archive failed this comparison, the cases would no longer hit the intended steps.
  ASSERT_LT(archive + 16384, new_program_->size());  // room for the download but not for the program
  struct Case {
    std::uint64_t bytes;
    std::string reason;
  };
  for (const auto& c : std::vector<Case>{{archive / 2, "cannot write the download: No space left on device"},
                                         {archive + 16384, "could not be unpacked"}}) {
    SCOPED_TRACE(c.reason);
    fs::path small = dir_ / ("small-" + std::to_string(c.bytes));
    fs::create_directories(small);
    auto out = cnui::test::answer_from_child([&]() -> std::optional<std::string> {
      std::string opts = "size=" + std::to_string(c.bytes);
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("none", small.c_str(), "tmpfs", 0, opts.c_str()) != 0)
        return std::nullopt;
      // Written after the mount, because the tmpfs hides whatever the folder held before. It also
      // takes some of the small disk's space.
      write_file(small / "corvantis_node_ui", kOldProgram);
      UpdaterSettings s = settings_;
      s.install_target = small / "corvantis_node_ui";
      auto r = download_and_install(s, update, [](const std::string&) {});
      std::string left;
      for (const auto& n : names_in(small)) left += n + ",";
      // Error, names and program content are joined with "|" in one answer. The parent cannot look
      // for itself: the tmpfs is visible only in the child's namespace and disappears with it.
      return (r ? std::string("installed") : r.error()) + "|" + left + "|" + read_file(s.install_target);
    });
    if (!out) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_NE(out->find(c.reason), std::string::npos) << *out;
    // Appended, not `std::string(...) + kOldProgram`: g++ 12's link-time optimiser misreads that
    // operator+ as an overflow (-Wstringop-overflow).
    std::string kept = "|corvantis_node_ui,|";
    kept += kOldProgram;
    EXPECT_NE(out->find(kept), std::string::npos) << *out;
  }
}

TEST_F(UpdaterInstall, AMissingInstallTargetIsRefused) {
  fs::remove(target_);
  auto r = install(update_for("good.tar.gz", *key_));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("is not a regular file"), std::string::npos) << r.error();
  // With no program to replace, the installation stops without creating one, and no download is
  // left in the folder.
  EXPECT_TRUE(names_in(dir_).empty());
}

TEST_F(UpdaterInstall, ACheckReadsTheServedManifest) {
  std::string sig = base64(key_->sign(*www_ / "good.tar.gz"));
  std::string archive = server_->url() + "/good.tar.gz";
  write_file(*www_ / "newer.json",
             manifest("0.9.0", R"({"linux-x86_64": {"url": ")" + archive + R"(", "signature": ")" + sig + R"("}})"));
  write_file(*www_ / "same.json", manifest("0.8.97"));
  write_file(*www_ / "older.json", manifest("0.8.1"));
  write_file(*www_ / "bad.json", "{\"version\": ");
  // Valid JSON, since trailing spaces are allowed, but longer than 2000 bytes. Under the 1000-byte
  // cap set below it can be refused only for its size.
  write_file(*www_ / "big.json", manifest("0.9.0") + std::string(2000, ' '));

  settings_.endpoint = server_->url() + "/newer.json";
  auto found = check_for_update(settings_);
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.9.0");
  // What the check found installs.
  auto r = install(**found);
  // The first star opens the Result and the second the optional inside it. Passing on exactly what
  // the check returned shows that a manifest's address and signature are enough to install from.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(run_program(target_), "new\n");

  for (const char* none : {"/same.json", "/older.json"}) {
    settings_.endpoint = server_->url() + none;
    auto c = check_for_update(settings_);
    ASSERT_TRUE(c.ok()) << c.error();
    // An equal version (0.8.97) or a lower one (0.8.1) is a successful check that found nothing,
    // not an error.
    EXPECT_FALSE(c->has_value()) << none;
  }
  // Lowered only now, so the manifests that were meant to be read are not measured against it.
  settings_.limits.manifest_max_bytes = 1000;
  struct Case {
    std::string endpoint, reason;
  };
  for (const auto& c :
       std::vector<Case>{{server_->url() + "/bad.json", "not valid JSON"},
                         {server_->url() + "/error.json", "HTTP status 500"},
                         {server_->url() + "/missing.json", "HTTP status 404"},
                         {server_->url() + "/big.json", "larger than 1000 bytes"},
                         {"http://127.0.0.1:" + std::to_string(test::free_port()) + "/x.json", "could not be fetched"},
                         {"", "no update endpoint"}}) {
    settings_.endpoint = c.endpoint;
    auto r = check_for_update(settings_);
    ASSERT_FALSE(r.ok()) << c.endpoint;
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
  }
}

// SIGKILLed at random moments of an installation, the target is always the complete old or the
// complete new program, and it runs.
TEST_F(UpdaterInstall, KilledAtRandomMomentsTheTargetIsAlwaysOldOrNew) {
  // Eight MiB make the download, the verification and the unpacking last long enough for random
  // kills to land in different steps.
  std::string big = program_text("new", 8 * 1024 * 1024, 11);
  write_file(*root_ / "big-program", big);
  make_tar_gz(*www_ / "big.tar.gz",
              "[('corvantis_node_ui','file',open('" + (*root_ / "big-program").string() + "').read())]");
  std::string sig = base64(key_->sign(*www_ / "big.tar.gz"));
  std::string url = server_->url() + "/big.tar.gz";
  // The installation runs in a program of its own so that SIGKILL ends it without ending the test.
  // The argument pointers refer to the strings in `args`, which live until posix_spawn has
  // returned; a failed start gives -1.
  auto start = [&](const fs::path& target) {
    std::vector<std::string> args = {CNUI_INSTALL_ONCE_PATH, url, sig, key_->pub_base64(), target.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return pid_t(-1);
    return pid;
  };
  // One undisturbed run gives the time span to aim at.
  auto t0 = std::chrono::steady_clock::now();
  pid_t first = start(target_);
  ASSERT_GT(first, 0);
  int st = 0;
  ::waitpid(first, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(read_file(target_), big);

  // The seed is fixed, so the sequence of random numbers is the same in each test run. The moments
  // still differ, as they are scaled by the measured span.
  std::mt19937 rng(12345);
  int old_seen = 0, new_seen = 0;
  // Forty runs at random moments, then more while one outcome has not been seen yet: a loaded
  // machine makes the runs slower or faster than the measured one, so the span follows.
  for (int run = 0; run < 120 && (run < 40 || old_seen == 0 || new_seen == 0); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // From run 40 on the loop continues only while one outcome is missing. If no kill has come
    // late enough to find the new program, the span grows by a tenth, 100 ms to 110 ms; if the old
    // one is missing, it shrinks by a tenth, to 90 ms.
    if (run >= 40) span = span * (new_seen == 0 ? 11 : 9) / 10;
    write_file(target_, kOldProgram);
    fs::permissions(target_, fs::perms(0755));
    pid_t pid = start(target_);
    ASSERT_GT(pid, 0);
    // The delay goes up to 1.2 times the span, so some runs can finish before the kill. With a
    // span of 100000 microseconds the remainder is taken by 120001 and gives 0 to 120000; the
    // added 1 also keeps the divisor from being zero.
    auto delay = std::chrono::microseconds(rng() % static_cast<unsigned>(span.count() * 6 / 5 + 1));
    // An installation that ends during the sleep remains a zombie until it is waited for, so its
    // pid cannot have passed to another process when the kill is sent.
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    std::string now = read_file(target_);
    bool is_old = now == kOldProgram, is_new = now == big;
    ASSERT_TRUE(is_old || is_new) << "the target holds " << now.size() << " bytes";
    // Complete bytes are not enough: the file must also be executable at every moment, which
    // running it shows.
    EXPECT_EQ(run_program(target_), is_old ? "old\n" : "new\n");
    (is_old ? old_seen : new_seen)++;
    // A killed installation cannot remove its scratch files: the next run removes them.
  }
  // The moments spread over the whole installation: before and after the replacement.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  // One more run, left to finish, has to clear what all the killed ones left behind.
  pid_t last = start(target_);
  ASSERT_GT(last, 0);
  ::waitpid(last, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"corvantis_node_ui"}) << "scratch of the killed runs is gone";
}

// What an installation killed outright leaves beside the program, and names that are not ours
// (other names, other kinds, links, another user's), with a folder outside that links point to.
class InstallLeftovers : public UpdaterInstall {
 protected:
  void SetUp() override {
    UpdaterInstall::SetUp();
    // Beside the install folder and not in it, so it does not appear among the names compared
    // there. The links planted below point here, and its content shows whether a removal followed
    // one of them.
    outside_ = dir_.parent_path() / (dir_.filename().string() + "-outside");
    write_file(outside_ / "keep", "kept");
    write_file(dir_ / ".corvantis_node_ui.update-Ab3dE9.tar.gz", "part of a download");
    fs::path staging = dir_ / ".corvantis_node_ui.staging-Zz09aB";
    write_file(staging / "corvantis_node_ui", "part of the program");
    write_file(staging / "deeper/still/file", "x");
    // This link lies inside a staging folder that is to be removed. The removal has to delete the
    // link itself and leave the folder it points to alone.
    fs::create_directory_symlink(outside_, staging / "deeper/link-out");
    ours_ = {".corvantis_node_ui.update-Ab3dE9.tar.gz", ".corvantis_node_ui.staging-Zz09aB"};

    // Each name misses the pattern in one respect: five characters instead of six, text after the
    // ending, a character that is neither letter nor digit, another program, a plain file where a
    // folder is expected, no leading dot.
    for (const char* file : {".corvantis_node_ui.update-Ab3dE.tar.gz", ".corvantis_node_ui.update-Ab3dE9.tar.gz.part",
                             ".corvantis_node_ui.update-Ab-dE9.tar.gz", ".other_program.update-Ab3dE9.tar.gz",
                             ".corvantis_node_ui.staging-F1le00", "corvantis_node_ui.staging-Zz09aB"})
      write_file(dir_ / file, "not ours");
    // From here on the names fit the pattern exactly and the kind is wrong: a folder named like a
    // download, then links named like a staging folder and a download.
    write_file(dir_ / ".corvantis_node_ui.update-D1r000.tar.gz" / "inside", "a folder by a download's name");
    fs::create_directory_symlink(outside_, dir_ / ".corvantis_node_ui.staging-L1nk00");
    fs::create_symlink(outside_ / "keep", dir_ / ".corvantis_node_ui.update-L1nk01.tar.gz");
    foreign_ = {"corvantis_node_ui",
                ".corvantis_node_ui.update-Ab3dE.tar.gz",
                ".corvantis_node_ui.update-Ab3dE9.tar.gz.part",
                ".corvantis_node_ui.update-Ab-dE9.tar.gz",
                ".other_program.update-Ab3dE9.tar.gz",
                ".corvantis_node_ui.staging-F1le00",
                "corvantis_node_ui.staging-Zz09aB",
                ".corvantis_node_ui.update-D1r000.tar.gz",
                ".corvantis_node_ui.staging-L1nk00",
                ".corvantis_node_ui.update-L1nk01.tar.gz"};
    // Only root can give a folder to another user, so an ordinary run goes without this case.
    // lchown changes the folder itself; the file inside keeps its owner.
    if (::geteuid() == 0) {
      fs::path others = dir_ / ".corvantis_node_ui.staging-0ther0";
      write_file(others / "corvantis_node_ui", "another user's");
      EXPECT_EQ(::lchown(others.c_str(), 65534, 65534), 0);
      foreign_.insert(others.filename());
    }
  }
  void TearDown() override { fs::remove_all(outside_); }

  std::set<std::string> all() const {
    std::set<std::string> both = foreign_;
    both.insert(ours_.begin(), ours_.end());
    return both;
  }
  // Looks at contents as well as names, because a removal that went through a link or emptied a
  // foreign folder could leave every name in the install folder in place.
  void expect_only_foreign_left() {
    EXPECT_EQ(names_in(dir_), foreign_);
    EXPECT_EQ(read_file(outside_ / "keep"), "kept");
    EXPECT_EQ(names_in(outside_), std::set<std::string>{"keep"});
    EXPECT_EQ(names_in(dir_ / ".corvantis_node_ui.update-D1r000.tar.gz"), std::set<std::string>{"inside"});
  }

  fs::path outside_;
  std::set<std::string> ours_, foreign_;
};

TEST_F(InstallLeftovers, AreRemovedBeforeAnInstallationAndOnlyOurs) {
  auto r = install(update_for("good.tar.gz", *key_));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(run_program(target_), "new\n");
  expect_only_foreign_left();
  std::set<std::string> logged;
  for (const auto& line : log_)
    for (const auto& name : ours_)
      if (line == "[updater] removed " + name + ", left by an earlier installation") logged.insert(name);
  // The lines are gathered as a set, so the order of removal does not matter, but each of our
  // leftovers must have a line of its own.
  EXPECT_EQ(logged, ours_);
}

// An installation under way holds the folder: its scratch, in another process or in this one, is
// left alone until it ends.
TEST_F(InstallLeftovers, AreLeftAloneWhileAnInstallationIsUnderWay) {
  // Another process's installation, held in its download by a server that stalls. It removes the
  // earlier leftovers before it starts.
  std::vector<std::string> args = {CNUI_INSTALL_ONCE_PATH, server_->url() + "/stall.tar.gz",
                                   base64(key_->sign(*www_ / "good.tar.gz")), key_->pub_base64(), target_.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // The download's random name is not known beforehand, so it is recognised as the one that is in
  // neither planted set. The wait ends after 400 rounds of 50 ms, about 20 seconds.
  std::string its_download;
  for (int i = 0; i < 400 && its_download.empty(); ++i) {
    for (const auto& name : names_in(dir_))
      if (!all().count(name)) its_download = name;
    if (its_download.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(its_download.empty()) << "the installation made no download";
  EXPECT_EQ(its_download.rfind(".corvantis_node_ui.update-", 0), 0u) << its_download;
  // Its staging folder, as it makes one after the download.
  const std::string its_staging = ".corvantis_node_ui.staging-S7ag1n";
  write_file(dir_ / its_staging / "corvantis_node_ui", "being unpacked");
  std::set<std::string> running = foreign_;
  running.insert({its_download, its_staging});
  EXPECT_EQ(names_in(dir_), running);
  // The function returns the names it removed. While the other process holds the folder it must
  // return none and leave the folder as it is.
  EXPECT_TRUE(remove_install_leftovers(target_).empty());
  EXPECT_EQ(names_in(dir_), running);
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);

  {
    // An installation in this process.
    int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // flock belongs to the open file description, not to the process, so this lock also stands
    // against the clean-up called from the same process. A shared lock is enough to hold it off.
    ASSERT_EQ(::flock(folder, LOCK_SH), 0);
    EXPECT_TRUE(remove_install_leftovers(target_).empty());
    EXPECT_EQ(names_in(dir_), running);
    ::close(folder);
  }
  // The killed process lost its lock when it ended and the one above went with its descriptor, so
  // now both names are ordinary leftovers.
  std::vector<std::string> removed = remove_install_leftovers(target_);
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), (std::set<std::string>{its_download, its_staging}));
  expect_only_foreign_left();
}

// ---------------------------------------------------------------------------------------------
// The plug-in the page calls, and the restart

class UpdaterPluginTest : public UpdaterInstall {
 protected:
  // The plug-ins get the fixture's settings, so the calls go to the local server and install into
  // the test folder. The endpoint is latest.json, the name under which the tests below write their
  // manifests.
  void SetUp() override {
    UpdaterInstall::SetUp();
    ctx_ = build_application_context();
    host_ = std::make_unique<PluginHost>(&ctx_);
    PluginEnv env;
    env.context = &ctx_;
    env.updater = settings_;
    register_plugins(*host_, env);
  }
  Result<json> call(const std::string& name) {
    // The promise is shared with the callback, so it stays alive however late and on whichever
    // thread the answer comes. The caller blocks until then, with no time limit.
    auto done = std::make_shared<std::promise<Result<json>>>();
    auto answer = done->get_future();
    host_->handle(name, json::object(), {"main", true}, [done](Reply r) {
      // A reply writes itself as a bare member such as "ok":null, without braces; adding them
      // gives text that parses as an object.
      std::string text = "{";
      r.write_member([&](std::string_view piece) { text += piece; });
      json answer = json::parse(text + "}");
      done->set_value(answer.contains("ok") ? Result<json>(answer["ok"]) : err(answer["error"].get<std::string>()));
    });
    return answer.get();
  }
  // Points the plug-in's endpoint at a manifest offering `archive`, signed by the test key.
  void serve_manifest(const std::string& name, const std::string& version, const std::string& archive) {
    std::string sig = base64(key_->sign(*www_ / archive));
    write_file(*www_ / name, manifest(version, R"({"linux-x86_64": {"url": ")" + server_->url() + "/" + archive +
                                                   R"(", "signature": ")" + sig + R"("}})"));
  }

  // Declared before host_, which keeps a pointer to it, so it is destroyed after the host.
  AppContext ctx_;
  std::unique_ptr<PluginHost> host_;
};

TEST_F(UpdaterPluginTest, ChecksThenInstallsWhatTheCheckFound) {
  // The plug-in remembers the update between calls. Before the first check there is nothing to
  // remember, and the installation is refused without a download.
  auto early = call("plugin:updater|download_and_install");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "no update to install: check for updates first");

  serve_manifest("latest.json", "0.9.0", "good.tar.gz");
  auto found = call("plugin:updater|check");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ((*found)["version"], "0.9.0");
  EXPECT_EQ((*found)["body"], "Fixes.");
  auto installed = call("plugin:updater|download_and_install");
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(installed->is_null());
  EXPECT_EQ(run_program(target_), "new\n");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"corvantis_node_ui"});
  // Installed once: nothing is pending any more.
  auto again = call("plugin:updater|download_and_install");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "no update to install: check for updates first");
}

TEST_F(UpdaterPluginTest, NoUpdateAnswersNullAndAFailedInstallCanBeRetried) {
  serve_manifest("latest.json", "0.8.97", "good.tar.gz");
  auto none = call("plugin:updater|check");
  ASSERT_TRUE(none.ok()) << none.error();
  // A check that finds nothing newer gives the page JSON null as its value, not an error.
  EXPECT_TRUE(none->is_null());

  std::string sig = base64(key_->sign(*www_ / "good.tar.gz"));
  write_file(*www_ / "latest.json", manifest("0.9.0", R"({"linux-x86_64": {"url": ")" + server_->url() +
                                                          R"(/tampered.tar.gz", "signature": ")" + sig + R"("}})"));
  ASSERT_TRUE(call("plugin:updater|check").ok());
  // The second attempt has to fail for the same reason as the first. Had the failure dropped the
  // pending update, it would answer "no update to install" instead.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = call("plugin:updater|download_and_install");
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("signature verification failed"), std::string::npos) << failed.error();
    expect_untouched();
  }
  write_file(*www_ / "latest.json", "{\"version\":");
  auto broken = call("plugin:updater|check");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("update manifest: not valid JSON"), std::string::npos) << broken.error();
}

// The plug-in clears leftovers of earlier installations when the application starts.
TEST_F(UpdaterPluginTest, LeftoversAreRemovedAtStartUp) {
  write_file(dir_ / ".corvantis_node_ui.update-Ab3dE9.tar.gz", "part of a download");
  write_file(dir_ / ".corvantis_node_ui.staging-Zz09aB" / "corvantis_node_ui", "part of the program");
  write_file(dir_ / ".corvantis_node_ui.update-Ab3dE9.tar.gz.part", "not ours");
  // The fixture registered its own plug-ins before these files existed, so a second host is needed
  // to play the start of the application.
  PluginHost host(&ctx_);
  PluginEnv env;
  env.context = &ctx_;
  env.updater = settings_;
  register_plugins(host, env);
  const std::set<std::string> left = {"corvantis_node_ui", ".corvantis_node_ui.update-Ab3dE9.tar.gz.part"};
  // The folder is polled, for up to about 10 seconds, because the removal need not be finished
  // when register_plugins returns.
  for (int i = 0; i < 200 && names_in(dir_) != left; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(names_in(dir_), left);
}

// The product's own settings: the endpoint follows CORVANTIS_UPDATE_ENDPOINT, the key does not
// move, so an archive signed by any other key is refused before anything is written.
TEST_F(UpdaterInstall, TheProductKeyIsCompiledInAndTheEndpointCanBeOverridden) {
  std::string sig = base64(key_->sign(*www_ / "good.tar.gz"));
  write_file(*www_ / "product.json", manifest("99.0.0", R"({"linux-x86_64": {"url": ")" + server_->url() +
                                                            R"(/good.tar.gz", "signature": ")" + sig + R"("}})"));
  cnui::test::TempHome home;
  auto env = home.env();
  env.push_back("CORVANTIS_UPDATE_ENDPOINT=" + server_->url() + "/product.json");
  env.push_back("CORVANTIS_UPDATE_PUBKEY=" + key_->pub_base64());  // has no effect
  // A copy in a folder of its own: other tests write into the build folder at the same time.
  fs::path bridge = home.root() / "bin" / "corvantis_bridge";
  fs::create_directories(bridge.parent_path());
  fs::copy_file(CNUI_BRIDGE_PATH, bridge);
  // Names and bytes are recorded before the program runs, so the comparison at the end covers both
  // a changed program and a file left beside it.
  auto before = names_in(bridge.parent_path());
  std::string bridge_bytes = read_file(bridge);
  cnui::test::BridgeClient b(env, bridge.string());
  json found = b.call("plugin:updater|check");
  ASSERT_TRUE(found.contains("ok")) << found.dump();
  EXPECT_EQ(found["ok"]["version"], "99.0.0");
  // This version comes from the product itself, as none of the fixture's settings reach it. The
  // expected text has to change together with the product's version.
  EXPECT_EQ(found["ok"]["currentVersion"], "0.8.97");
  json refused = b.call("plugin:updater|download_and_install");
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("not with the update key"), std::string::npos) << refused.dump();
  EXPECT_EQ(read_file(bridge), bridge_bytes);
  EXPECT_EQ(names_in(bridge.parent_path()), before);
}

// The restart runs the exit hook and then executes the install target with this process's own
// arguments (checked in a child process, which the exec replaces).
TEST_F(UpdaterInstall, RestartExecutesTheInstalledProgramWithTheSameArguments) {
  fs::path marker = dir_ / "ran";
  // The script writes each argument followed by "|" into the marker, so an empty argument and one
  // containing spaces stay recognisable.
  write_file(target_, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker.string() + "'\n");
  fs::permissions(target_, fs::perms(0755));
  std::string cmdline = read_file("/proc/self/cmdline");
  std::string expected;  // the arguments after argv[0], each followed by "|"
  // The kernel ends each argument with a zero byte. For "test\0--a\0" the walk starts at 5, finds
  // the next zero at 8, adds "--a|", moves on to 9 and stops at the end.
  for (std::size_t p = cmdline.find('\0') + 1; p < cmdline.size();) {
    std::size_t e = cmdline.find('\0', p);
    expected += cmdline.substr(p, e - p) + "|";
    p = e + 1;
  }
  if (expected.empty()) expected = "|";  // printf prints its format once even with no arguments
  auto registry = std::make_shared<StateRegistry>();
  registry->manage<NodeProcessState>(std::make_shared<NodeProcessState>());
  pid_t pid = ::fork();
  // In the child this call is replaced by the script, so the exit status 0 and the marker read
  // below are the script's work.
  if (pid == 0) restart_into(*registry, target_);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(read_file(marker), expected);
}

}  // namespace
