/*
 * Runs the install of the Node.js runtime and of the npm package on top of it at growing depth:
 * the download step called directly, the whole command with a scripted npm, and the command sent
 * to a bridge process, with or without a visible Node.js. Each fixture keeps its files under its
 * own TempHome, and the archives and registries it needs come from servers started for the test. A
 * test typically builds a package or archive, runs one install, then compares three things: the
 * returned path or error text, the ordered "install-progress" events, and what is left on disk.
 * The helpers at the top turn events and folders into plain lists so that a whole sequence can be
 * compared at once.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "bridge_client.hpp"
#include "commands/locators.hpp"
#include "commands/provisioning.hpp"
#include "install_fixtures.hpp"
#include "support/build_config.hpp"
#include "test_env.hpp"

using namespace cnui;
using namespace cnui::commands;
using namespace cnui::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kArchiveName = "node-v22.20.0-linux-x64.tar.gz";

std::string sha256_of(const std::string& data) {
  // sodium_init answers 1 when the library is already set up, so only a negative value is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Two digits for each of the 32 digest bytes plus the terminating zero that sodium_bin2hex
  // writes: 65 characters. The digits come out in lower case.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return hex;
}

// Goes through unsigned char because std::toupper is undefined for negative values other than EOF,
// which a plain char can hold.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Joins each event into "phase: message" and keeps the recorded order, so one comparison checks
// the texts, their order and that nothing else was announced.
std::vector<std::string> phases(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> out;
  for (auto& e : events)
    out.push_back(e.payload["phase"].get<std::string>() + ": " + e.payload["message"].get<std::string>());
  return out;
}

// Gives the same "phase: message" form for events that came over the bridge. The client's other
// events are dropped, so they cannot disturb a comparison.
std::vector<std::string> bridge_phases(BridgeClient& b) {
  std::vector<std::string> out;
  for (auto& e : b.events())
    if (e["event"] == "install-progress")
      out.push_back(e["payload"]["phase"].get<std::string>() + ": " + e["payload"]["message"].get<std::string>());
  return out;
}

// The machine's own Node.js, which the runtime-shaped test archive wraps.
fs::path machine_node() {
  // With the override unset, the lookup has to find a Node.js of the machine rather than one that
  // a test's environment names.
  ScopedEnv env{{"CORVANTIS_NODE_BIN", std::nullopt}};
  auto n = locate_node_binary();
  if (!n) throw std::runtime_error("no Node.js on this machine");
  // Resolving links gives a path that can be compared with another canonical path and that stays
  // right inside a script run from any folder.
  return fs::canonical(*n);
}

// Builds a tar.gz in `www` from the tree under `tree` (its top-level entries).
std::string make_tar_gz(const fs::path& tree, const fs::path& www, const std::string& name) {
  // Also creates missing parents, which lets a caller name a subfolder of the server's root, such
  // as the version folder in the last test.
  fs::create_directories(www);
  // Packing "." from inside the tree stores names relative to it, so the tree's own name never
  // becomes the archive's top folder. An empty tree still gives a valid archive that holds only
  // the "./" entry.
  std::string cmd = "tar -C " + shell_quote(tree.string()) + " -czf " + shell_quote((www / name).string()) + " .";
  if (run_shell(cmd) != 0) throw std::runtime_error("tar failed");
  return read_file(www / name);
}

// A runtime-shaped tree: node-v22.20.0-linux-x64/bin/node, a script that runs the machine's node.
void make_runtime_tree(const fs::path& tree) {
  // The single top folder is what the installer strips: its bin/node must end up as node/bin/node
  // in the home folder.
  fs::path top = tree / "node-v22.20.0-linux-x64";
  // exec replaces the shell, so output and exit status are those of the real node, and "$@" passes
  // each argument on unsplit.
  write_file(top / "bin/node", "#!/bin/sh\nexec " + shell_quote(machine_node().string()) + " \"$@\"\n");
  // These bits are mode 755. tar records them, and without the execute bit the unpacked script
  // could not be started.
  fs::permissions(top / "bin/node", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  write_file(top / "README.md", "test runtime\n");
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  // An empty result therefore means "nothing there", whether or not the folder was ever made.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the list comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The download, check, unpack and move of the runtime, against archives on a local HTTP server.
class RuntimeDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the path is set and the folder is not created, so a test can take its absence after a
    // failed install as proof that nothing was written.
    home_dir_ = tmp_.root() / "app-home";
    tmpdir_ = tmp_.root() / "tmp";
    fs::create_directories(tmpdir_);
    // Downloads go to a folder of the test's own, where a leftover archive is the only thing that
    // could show up.
    env_.set("TMPDIR", tmpdir_.string());
  }
  // Starts the server for the test; `routes` gives chosen paths special behaviour, and archives
  // put in www() are fetched by name. A second call would destroy the first server and leave
  // earlier references dangling.
  HttpFixture& server(json routes = json::object()) {
    server_.emplace(tmp_.root() / "srv", routes);
    return *server_;
  }
  Result<fs::path> install(const NodeArchive& a) {
    return run_task(install_node_runtime(make_app(sink_, tmp_.root()), a, home_dir_));
  }
  // Declared first, hence destroyed last: the server and the environment changes, which refer to
  // folders inside it, are gone before it is.
  TempHome tmp_;
  fs::path home_dir_, tmpdir_;
  ScopedEnv env_;
  std::optional<HttpFixture> server_;
  // Collects the events of each install in a test, not just the latest one.
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(RuntimeDownload, VerifiedArchiveBecomesTheRuntimeAndTheDownloadIsRemoved) {
  auto& srv = server();
  make_runtime_tree(tmp_.root() / "tree");
  // The returned bytes are the ones the server hands out, so their digest is the right one for
  // this archive.
  std::string body = make_tar_gz(tmp_.root() / "tree", srv.www(), kArchiveName);
  // A stale runtime without its executable is replaced.
  write_file(home_dir_ / "node/stale.txt", "old");

  // The digest is given in upper case while sha256_of produces lower case, so this passes only if
  // the check ignores case.
  auto r = install({srv.url() + "/" + kArchiveName, "tar.gz", upper(sha256_of(body))});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, home_dir_ / "node/bin/node");
  EXPECT_EQ(phases(sink_->named("install-progress")),
            (std::vector<std::string>{"downloading-node: Downloading Node.js v22.20.0 (~30 MB)...",
                                      "node-ready: Node.js v22.20.0 installed"}));
  EXPECT_FALSE(fs::exists(home_dir_ / "node/stale.txt"));
  EXPECT_TRUE(fs::exists(home_dir_ / "node/README.md"));
  EXPECT_EQ(folder_names(home_dir_), std::vector<std::string>{"node"}) << "staging left behind";
  EXPECT_TRUE(folder_names(tmpdir_).empty()) << "downloaded archive left behind";
  fs::path out = tmp_.root() / "out.txt";
  // Running the result shows that the execute bit and the script's content survived the unpacking;
  // a file merely present at the path would not be enough.
  ASSERT_EQ(run_shell(shell_quote(r->string()) + " -e 'console.log(6*7)' >" + shell_quote(out.string())), 0);
  EXPECT_EQ(read_file(out), "42\n");
}

TEST_F(RuntimeDownload, FailuresBeforeTheUnpackWriteNothing) {
  make_runtime_tree(tmp_.root() / "tree");
  // The short route announces 100000 bytes and delivers 3, so the transfer breaks in the middle of
  // the body, after a good response head.
  auto& srv = server(json{{"/short.tar.gz", {{"body", "abc"}, {"length", 100000}}}});
  std::string body = make_tar_gz(tmp_.root() / "tree", srv.www(), kArchiveName);
  std::string good = sha256_of(body);
  // A well-formed digest of other data, so that case can fail only on the comparison and not on
  // the digest's form.
  std::string wrong = sha256_of("something else");
  // A port that was free a moment ago has no listener, so the connection itself fails before any
  // HTTP answer.
  std::string closed = "http://127.0.0.1:" + std::to_string(free_port());
  struct Case {
    NodeArchive archive;
    std::string expected;  // whole text, or prefix when it ends with "*"
  };
  // The order follows the stages only loosely: two digest failures after a full download, then a
  // bad status, a failed connection and a broken body. The 63-digit digest is a true prefix of the
  // right one, which must not count as a match.
  const std::vector<Case> cases = {
      {{srv.url() + "/" + kArchiveName, "tar.gz", wrong},
       "SHA256 mismatch for node-v22.20.0-linux-x64.tar.gz: expected " + wrong + ", got " + good},
      {{srv.url() + "/" + kArchiveName, "tar.gz", good.substr(0, 63)}, "SHA256 mismatch for *"},
      {{srv.url() + "/missing.tar.gz", "tar.gz", good}, "Node download HTTP 404 Not Found"},
      {{closed + "/" + kArchiveName, "tar.gz", good}, "Node download failed: *"},
      {{srv.url() + "/short.tar.gz", "tar.gz", good}, "Node download body read failed: *"},
  };
  for (const auto& c : cases) {
    auto r = install(c.archive);
    ASSERT_FALSE(r.ok()) << c.archive.url;
    if (c.expected.back() == '*') {
      std::string prefix = c.expected.substr(0, c.expected.size() - 1);
      // rfind with position 0 matches only at the very start. The size check after it demands some
      // detail behind the prefix: "Node download failed: " alone would not pass.
      EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
      EXPECT_GT(r.error().size(), prefix.size());
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
    // One home folder serves all the cases, so a write by an earlier case would be noticed here as
    // well.
    EXPECT_FALSE(fs::exists(home_dir_)) << c.archive.url;
    EXPECT_TRUE(folder_names(tmpdir_).empty()) << c.archive.url;
  }
}

// An endless body stops at the cap and a silent server at the stall limit; neither leaves a file.
TEST_F(RuntimeDownload, EndlessOrSilentServersEndTheDownloadWithAClearError) {
  // Three ways of not finishing: data without end, 60 seconds of silence before the head, and
  // silence after the first 3 bytes. The waits are far longer than the stall limit set below, so
  // the client has to be the one that gives up.
  auto& srv = server(json{{"/endless.tar.gz", {{"endless", true}}},
                          {"/silent-head.tar.gz", {{"delay", 60}}},
                          {"/silent-body.tar.gz", {{"body", "abc"}, {"stall", 60}}}});
  make_runtime_tree(tmp_.root() / "tree");
  std::string good = sha256_of(make_tar_gz(tmp_.root() / "tree", srv.www(), kArchiveName));
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/endless.tar.gz", "Node download body read failed: response body is larger than 1048576 bytes"},
      {"/silent-head.tar.gz", "Node download failed: no data received for 1 s"},
      {"/silent-body.tar.gz", "Node download body read failed: no data received for 1 s"},
  };
  for (const auto& c : cases) {
    NodeArchive a{srv.url() + c.path, "tar.gz", good};
    // 1 << 20 is 1048576, the number that the expected text for the endless body quotes.
    a.max_bytes = 1 << 20;
    // One second keeps the silent cases quick and appears in their messages as "1 s".
    a.stall_limit = 1s;
    auto r = install(a);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_FALSE(fs::exists(home_dir_)) << c.path;
    EXPECT_TRUE(folder_names(tmpdir_).empty()) << c.path;
  }

  // The limits bound silence and size, not the transfer: a real archive under them still installs.
  NodeArchive a{srv.url() + "/" + kArchiveName, "tar.gz", good};
  // The cap equals the archive's exact size, which pins the boundary: a body of max_bytes is
  // accepted and only a larger one is refused.
  a.max_bytes = fs::file_size(srv.www() / kArchiveName);
  a.stall_limit = 1s;
  auto r = install(a);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(folder_names(tmpdir_).empty());
}

TEST_F(RuntimeDownload, UnpackProblemsAreReportedAndTheDownloadStillRemoved) {
  auto& srv = server();
  struct Case {
    std::string name;
    // Fills the tree to be packed. The folder does not exist yet when this is called, so the
    // function has to create it, even for an empty archive.
    std::function<void(const fs::path&)> build;
    std::string expected;  // whole text, or prefix when it ends with "*"
  };
  // Each archive downloads and matches its digest, so the failure comes from its layout: a file
  // but no folder at the top, a top folder without bin/node, or nothing at all.
  const std::vector<Case> cases = {
      {"flat.tar.gz", [](const fs::path& t) { write_file(t / "node", "not a folder"); },
       "Extracted archive contained no top-level directory"},
      {"nobin.tar.gz", [](const fs::path& t) { write_file(t / "node-v22/README.md", "x"); },
       "Node runtime install completed but binary not found at *"},
      {"empty.tar.gz", [](const fs::path& t) { fs::create_directories(t); },
       "Extracted archive contained no top-level directory"},
  };
  for (const auto& c : cases) {
    // A tree per case keeps one case's files out of the next archive.
    fs::path tree = tmp_.root() / ("tree-" + c.name);
    c.build(tree);
    std::string body = make_tar_gz(tree, srv.www(), c.name);
    auto r = install({srv.url() + "/" + c.name, "tar.gz", sha256_of(body)});
    ASSERT_FALSE(r.ok()) << c.name;
    if (c.expected.back() == '*')
      EXPECT_EQ(r.error().rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << r.error();
    else EXPECT_EQ(r.error(), c.expected) << c.name;
    EXPECT_TRUE(folder_names(tmpdir_).empty()) << c.name;
  }

  // A hostile archive: the unpacker's refusal is passed on unchanged and nothing lands outside.
  fs::path script = tmp_.root() / "hostile.py";
  // Written with Python because the tar command may strip a leading "../" from names, while
  // tarfile stores the name as given. The size must be set by hand, as addfile copies just that
  // many bytes.
  write_file(script,
             "import io, sys, tarfile\n"
             "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
             "    data = b'owned'\n"
             "    i = tarfile.TarInfo('../escaped.txt'); i.size = len(data)\n"
             "    t.addfile(i, io.BytesIO(data))\n");
  // Clears whatever the cases above left, so the checks below see the effect of this archive
  // alone.
  fs::remove_all(home_dir_);
  ASSERT_EQ(
      run_shell("python3 " + shell_quote(script.string()) + " " + shell_quote((srv.www() / "evil.tar.gz").string())),
      0);
  // The digest is that of this very archive, so the check passes and the unpacker is really
  // reached.
  auto r = install({srv.url() + "/evil.tar.gz", "tar.gz", sha256_of(read_file(srv.www() / "evil.tar.gz"))});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("escaped.txt"), std::string::npos) << r.error();
  // One level above a staging folder in the home folder is the home folder itself, which is where
  // the "../" entry would land.
  EXPECT_FALSE(fs::exists(home_dir_ / "escaped.txt"));
  EXPECT_FALSE(fs::exists(home_dir_ / "node"));
  EXPECT_TRUE(folder_names(tmpdir_).empty());
}

TEST(EnsureNodeRuntime, ANodeOnTheMachineIsUsedWithoutDownloading) {
  TempHome tmp;
  // The home starts without a runtime of its own and the override is unset, which leaves the
  // machine's Node.js as the one to find.
  ScopedEnv env{{"CORVANTIS_HOME", tmp.corvantis().string()}, {"CORVANTIS_NODE_BIN", std::nullopt}};
  auto sink = std::make_shared<RecordingSink>();
  // Nothing listens at this address, so an attempted download would turn the result into an error.
  NodeArchive nowhere{"http://127.0.0.1:" + std::to_string(free_port()) + "/x.tar.gz", "tar.gz", std::string(64, '0')};
  auto r = run_task(ensure_node_runtime(make_app(sink, tmp.root()), nowhere));
  ASSERT_TRUE(r.ok()) << r.error();
  // Both sides are resolved because the path found may be a link to the real program.
  EXPECT_EQ(fs::canonical(*r), machine_node());
  EXPECT_TRUE(sink->events().empty());
  EXPECT_FALSE(fs::exists(tmp.corvantis() / "node"));
}

// The whole command with a stand-in npm beside a Node.js link: what npm is asked to do, and how
// its failures read.
class InstallWithFakeNpm : public ::testing::Test {
 protected:
  // Puts npm in the same folder as the node link and names that link in the override, so the
  // command picks this npm up from beside it. What a run should do is passed in variables and
  // files, which lets run() change it without rewriting the script.
  void SetUp() override {
    bin_ = tmp_.root() / "bin";
    fs::create_directories(bin_);
    fs::create_symlink(machine_node(), bin_ / "node");
    // Each call logs its arguments, prefix, registry and PATH, separated by "|"; the ${NAME-unset}
    // form tells an unset variable from an empty one. Anything but "install" then ends with
    // success and prints nothing. An install copies the package into place if one is named, prints
    // the prepared error text and exits with the chosen code.
    write_file(
        bin_ / "npm",
        "#!/bin/sh\n"
        "printf '%s|%s|%s|%s\\n' \"$*\" \"${NPM_CONFIG_PREFIX-unset}\" \"${npm_config_registry-unset}\" \"$PATH\""
        " >> \"$FAKE_NPM_LOG\"\n"
        "case \"$1\" in install) ;; *) exit 0;; esac\n"
        "[ -n \"$FAKE_NPM_PACKAGE\" ] && mkdir -p \"$NPM_CONFIG_PREFIX/lib/node_modules/@corvantis-network\" &&"
        " cp -r \"$FAKE_NPM_PACKAGE\" \"$NPM_CONFIG_PREFIX/lib/node_modules/@corvantis-network/node\"\n"
        "cat \"$FAKE_NPM_STDERR\" >&2\n"
        "exit \"$FAKE_NPM_EXIT\"\n");
    fs::permissions(bin_ / "npm", fs::perms::owner_all);
    env_.set("HOME", tmp_.home().string());
    env_.set("CORVANTIS_HOME", tmp_.corvantis().string());
    env_.set("CORVANTIS_NODE_BIN", (bin_ / "node").string());
    // Differs from any registry the tests give to npm, so it would be recognisable in the log if
    // it were passed on.
    env_.set("CORVANTIS_NPM_REGISTRY_URL", "http://127.0.0.1:9/registry/");
    env_.set("FAKE_NPM_LOG", (tmp_.root() / "npm.log").string());
    env_.set("FAKE_NPM_STDERR", (tmp_.root() / "npm.err").string());
    // With no package named, an install leaves nothing behind even when it exits with 0.
    env_.set("FAKE_NPM_PACKAGE", "");
    write_file(tmp_.root() / "npm.err", "");
  }
  // Sets how the next fake install ends, then runs the whole command. A default NodeArchive will
  // do, since the override already supplies a node and no download is needed.
  Result<std::string> run(int exit_code, const std::string& stderr_text) {
    env_.set("FAKE_NPM_EXIT", std::to_string(exit_code));
    write_file(tmp_.root() / "npm.err", stderr_text);
    return run_task(install_corvantis_node_with(make_app(sink_, tmp_.root()), NodeArchive{}));
  }
  std::vector<std::string> npm_runs() {
    std::vector<std::string> out;
    std::string log = read_file(tmp_.root() / "npm.log");
    // Takes the text up to each newline and continues after it: "a\nb\n" gives "a" and "b". `nl`
    // is assigned in the condition before anything reads it.
    for (size_t s = 0, nl; (nl = log.find('\n', s)) != std::string::npos; s = nl + 1)
      out.push_back(log.substr(s, nl - s));
    return out;
  }
  TempHome tmp_;
  fs::path bin_;
  ScopedEnv env_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(InstallWithFakeNpm, NpmIsAskedToRemoveTheLegacyPackageThenInstallUnderThePrivatePrefix) {
  env_.set("FAKE_NPM_PACKAGE", (tmp_.root() / "pkg").string());
  make_fake_package(tmp_.root() / "pkg", "0.9.5");
  // The dist-tag override never reaches npm: npm keeps the user's own registry setting, or none.
  for (std::optional<std::string> users :
       {std::optional<std::string>("http://127.0.0.1:9/users-mirror/"), std::optional<std::string>()}) {
    // An empty optional removes the variable, so the second pass checks that the command does not
    // invent a registry setting.
    env_.set("npm_config_registry", users);
    // Log, installed copy and sink start afresh in each pass. Otherwise the second pass would find
    // the 0.9.5 copy of the first, and the lists would hold both passes.
    fs::remove(tmp_.root() / "npm.log");
    fs::remove_all(tmp_.home() / ".corvantis/npm-global");
    sink_ = std::make_shared<RecordingSink>();
    auto r = run(0, "");
    fs::path root = tmp_.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node";
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, root.string());
    EXPECT_EQ(phases(sink_->named("install-progress")),
              (std::vector<std::string>{"starting: Installing @corvantis-network/node from npm registry...",
                                        "complete: Installation complete"}));
    auto runs = npm_runs();
    // Questions about npm's root folder are left out, so only the commands that change something
    // are counted, and in order.
    std::vector<std::string> commands;
    for (auto& line : runs)
      if (line.rfind("root ", 0) != 0) commands.push_back(line);
    ASSERT_EQ(commands.size(), 2u) << read_file(tmp_.root() / "npm.log");
    // Matches the word the script logs for an unset variable.
    std::string registry = "|" + users.value_or("unset") + "|";
    std::string path_start = registry + bin_.string() + ":/opt/homebrew/bin:";
    // The removal runs with no prefix set, so it works on npm's usual global folder, where the old
    // package would be. Only the install after it gets the private prefix. The comparison stops
    // after the start of PATH, since the rest depends on the machine.
    EXPECT_EQ(commands[0].rfind("uninstall -g @corvantis/node|unset" + path_start, 0), 0u) << commands[0];
    EXPECT_EQ(commands[1].rfind("install -g --force @corvantis-network/node|" +
                                    (tmp_.home() / ".corvantis/npm-global").string() + path_start,
                                0),
              0u)
        << commands[1];
  }
}

TEST_F(InstallWithFakeNpm, FailedInstallsReadAsTheirCause) {
  const std::string advice_start = "Permission denied installing global npm package. Try one of:\n";
  struct Case {
    int exit_code;
    std::string err;
    std::string expected;  // whole text, or prefix when it ends with "*"
  };
  // Permission trouble is recognised with exit code 243 or 1 and in capitals. The long text shows
  // the order of the steps: the last 1000 characters are taken first, then trailing newlines are
  // trimmed. The final line with its leading newline is 32 characters and the two trailing
  // newlines make 34, so 966 dashes remain. The last case exits with 0 but leaves no package,
  // which must not pass as success.
  const std::vector<Case> cases = {
      {243, "npm error code EACCES\nnpm error syscall mkdir\n", advice_start + "*"},
      {1, "mkdir: PERMISSION DENIED\n", advice_start + "*"},
      {1, std::string(2000, '-') + "\nnpm error 404 Not Found - GET x\n\n",
       "npm install failed: " + std::string(1000 - 34, '-') + "\nnpm error 404 Not Found - GET x"},
      {0, "", "Install reported success but @corvantis-network/node not found. Try restarting the app."},
  };
  for (const auto& c : cases) {
    auto r = run(c.exit_code, c.err);
    ASSERT_FALSE(r.ok()) << c.err;
    if (c.expected.back() == '*')
      EXPECT_EQ(r.error().rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << r.error();
    else EXPECT_EQ(r.error(), c.expected);
  }
  // Every run reached "starting"; none reached "complete".
  auto events = phases(sink_->named("install-progress"));
  // One sink serves all the runs, so there is exactly one event for each case.
  EXPECT_EQ(events.size(), cases.size());
  for (auto& e : events) EXPECT_EQ(e, "starting: Installing @corvantis-network/node from npm registry...");
}

TEST_F(InstallWithFakeNpm, InstalledCopyKeptWhenTheRegistryCannotBeAskedAndUpgradedBelowTheFloor) {
  fs::path root = tmp_.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node";
  // The version query goes to a port without a listener, so the newest version stays unknown in
  // both halves of the test.
  env_.set("CORVANTIS_NPM_REGISTRY_URL", "http://127.0.0.1:" + std::to_string(free_port()));

  make_fake_package(root, "0.9.1");
  // The reason for skipping the check is written to stderr and is not part of the answer or the
  // events, so it has to be captured.
  testing::internal::CaptureStderr();
  // An install would exit with 1 here, so a good result means that none was run.
  auto kept = run(1, "must not run");
  std::string diag = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, root.string());
  EXPECT_NE(diag.find("[install] freshness check failed: npm registry request failed: "), std::string::npos) << diag;
  EXPECT_NE(diag.find("; keeping existing CLI\n"), std::string::npos) << diag;
  EXPECT_EQ(phases(sink_->named("install-progress")),
            std::vector<std::string>{"already-installed: CLI present, freshness check skipped"});
  // Asking npm for its root folder is allowed; an install or uninstall as the first run is not.
  EXPECT_TRUE(npm_runs().empty() || npm_runs()[0].rfind("root ", 0) == 0);

  // 0.8.5 is below the floor of 0.8.97, so the copy is not kept although the registry is silent,
  // and the floor is the version announced as the target. 0.9.1 was above it.
  make_fake_package(root, "0.8.5");
  auto upgraded = run(1, "npm error network request failed, reason: connect ECONNREFUSED\n");
  ASSERT_FALSE(upgraded.ok());
  EXPECT_EQ(upgraded.error(), "npm install failed: npm error network request failed, reason: connect ECONNREFUSED");
  auto events = phases(sink_->named("install-progress"));
  // The first event is still the one from the kept copy; the failed upgrade adds two and no
  // "complete".
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "upgrading: CLI v0.8.5 -> v0.8.97, upgrading...");
  EXPECT_EQ(events[2], "starting: Installing @corvantis-network/node from npm registry...");
}

// The real npm against a local registry, through the headless bridge.
class InstallFromRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so no test uses registry_ while it is empty.
    if (!registry_available()) GTEST_SKIP() << "test registry server not installed (npm ci in tests/registry)";
    registry_.emplace(tmp_.root() / "registry");
    // Two versions, so that an older copy can be installed by number and then upgraded; 0.9.5 is
    // the one an install without a version must pick.
    registry_->publish("@corvantis-network/node", "0.8.50");
    registry_->publish("@corvantis-network/node", "0.9.5");
    registry_->publish("@corvantis/node", "0.1.0");
    env_ = tmp_.env();
    // The dist-tag query and npm are pointed at the local registry each through its own setting.
    for (std::string kv : std::vector<std::string>{
             "CORVANTIS_NPM_REGISTRY_URL=" + registry_->url(), "npm_config_registry=" + registry_->url() + "/",
             "npm_config_prefix=" + global().string(), "npm_config_fetch_retries=0", "npm_config_update_notifier=false",
             "npm_config_cache=" + (tmp_.root() / "npm-cache").string(), "CORVANTIS_NODE_BIN="})
      env_.push_back(kv);
  }
  // The prefix npm gets from the environment, where the old package is installed and removed. It
  // is kept apart from the private prefix below.
  fs::path global() const { return tmp_.root() / "global"; }
  // Where the command must put the package, and the path it answers with.
  fs::path root() const { return tmp_.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node"; }
  // Runs npm with the test's environment (registry, prefix) on top of the inherited one.
  void npm(const std::string& args, const std::string& prefix) {
    // The variables apply to this one command. The prefix is a parameter because the old package
    // belongs in the global folder and the older copy of the program in the private one.
    std::string cmd = "HOME=" + shell_quote(tmp_.home().string()) +
                      " npm_config_cache=" + shell_quote((tmp_.root() / "npm-cache").string()) +
                      " npm_config_prefix=" + shell_quote(prefix) + " npm --registry " +
                      shell_quote(registry_->url() + "/") + " " + args + " >" +
                      shell_quote((tmp_.root() / "npm-setup.log").string()) + " 2>&1";
    // A failed assertion in a helper ends only the helper, so the callers check for the installed
    // package themselves before going on.
    ASSERT_EQ(run_shell(cmd), 0) << read_file(tmp_.root() / "npm-setup.log");
  }
  std::string installed_version() { return json::parse(read_file(root() / "package.json"))["version"]; }
  TempHome tmp_;
  // Optional because it stays empty when the test is skipped; declared after tmp_, so the registry
  // is gone before its folder.
  std::optional<LocalRegistry> registry_;
  std::vector<std::string> env_;
};

TEST_F(InstallFromRegistry, MissingProgramIsInstalledAndTheLegacyPackageRemoved) {
  npm("install -g @corvantis/node", global().string());
  ASSERT_TRUE(fs::exists(global() / "lib/node_modules/@corvantis/node/package.json"));

  BridgeClient b(env_);
  // A real npm does the work here, hence the long limit.
  json a = b.answer(b.send("install_corvantis_node"), 180s);
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_EQ(a["ok"], root().string());
  EXPECT_EQ(installed_version(), "0.9.5");
  // Looks in the global folder: the removal must not have been aimed at the private prefix.
  EXPECT_FALSE(fs::exists(global() / "lib/node_modules/@corvantis/node"));
  EXPECT_EQ(bridge_phases(b),
            (std::vector<std::string>{"starting: Installing @corvantis-network/node from npm registry...",
                                      "complete: Installation complete"}));
}

TEST_F(InstallFromRegistry, OlderCopyIsUpgradedThenLeftAlone) {
  npm("install -g @corvantis-network/node@0.8.50", (tmp_.home() / ".corvantis/npm-global").string());
  ASSERT_EQ(installed_version(), "0.8.50");

  BridgeClient b(env_);
  json first = b.answer(b.send("install_corvantis_node"), 180s);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(installed_version(), "0.9.5");
  json second = b.call("install_corvantis_node", json::object());
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  EXPECT_EQ(second["ok"], root().string());
  // The list covers both calls. Three events belong to the upgrade; the second call adds a single
  // one, so it did not start npm's install again.
  EXPECT_EQ(bridge_phases(b),
            (std::vector<std::string>{"upgrading: CLI v0.8.50 -> v0.9.5, upgrading...",
                                      "starting: Installing @corvantis-network/node from npm registry...",
                                      "complete: Installation complete",
                                      "already-installed: CLI already up-to-date (v0.9.5)"}));
}

TEST_F(InstallFromRegistry, TwoCallsAtOnceRunOneAfterTheOther) {
  BridgeClient b(env_);
  int id1 = b.send("install_corvantis_node");
  // Sent before the first answer is awaited, so both calls are pending together; the ids match
  // each answer to its call.
  int id2 = b.send("install_corvantis_node");
  json a1 = b.answer(id1, 180s);
  json a2 = b.answer(id2, 180s);
  ASSERT_TRUE(a1.contains("ok")) << a1.dump();
  ASSERT_TRUE(a2.contains("ok")) << a2.dump();
  // Overlapping runs would both find the program missing and give two "starting" events. Run in
  // turn, the later one finds 0.9.5 in place. Which of the two calls goes first is left open.
  EXPECT_EQ(bridge_phases(b),
            (std::vector<std::string>{"starting: Installing @corvantis-network/node from npm registry...",
                                      "complete: Installation complete",
                                      "already-installed: CLI already up-to-date (v0.9.5)"}));
}

TEST_F(InstallFromRegistry, UnknownPackageFailsWithNpmsOwnWords) {
  LocalRegistry empty(tmp_.root() / "empty-registry");
  // Changes the entries in place, since adding them again would give each name two values. Both
  // must change: the version query and npm read separate settings.
  for (auto& kv : env_)
    if (kv.rfind("CORVANTIS_NPM_REGISTRY_URL=", 0) == 0) kv = "CORVANTIS_NPM_REGISTRY_URL=" + empty.url();
    else if (kv.rfind("npm_config_registry=", 0) == 0) kv = "npm_config_registry=" + empty.url() + "/";
  BridgeClient b(env_);
  json a = b.answer(b.send("install_corvantis_node"), 180s);
  ASSERT_TRUE(a.contains("error")) << a.dump();
  std::string e = a["error"];
  EXPECT_EQ(e.rfind("npm install failed: ", 0), 0u) << e;
  EXPECT_NE(e.find("404"), std::string::npos) << e;
  // The cap applies to npm's text, so the prefix's own length comes on top of it.
  EXPECT_LE(e.size(), std::string("npm install failed: ").size() + 1000);
}

// The command on a machine without any Node.js: the bridge runs in a private mount namespace in
// which the system's program folders are empty.
class WithoutNodeJs : public ::testing::Test {
 protected:
  struct Run {
    // Whatever the bridge wrote to its output, one JSON value per line: events and the answer
    // mixed, in order.
    std::vector<json> lines;
    std::string err;
  };
  // Sends `request` to a bridge that cannot see /usr/bin and friends; none when this machine does
  // not allow private mount namespaces.
  std::optional<Run> call_hidden(const std::vector<std::string>& env, const std::string& request) {
    fs::path in = tmp_.root() / "req.jsonl", out = tmp_.root() / "out.jsonl", err = tmp_.root() / "err.txt";
    // The request comes from a file, so the bridge meets the end of its input right after it.
    write_file(in, request + "\n");
    std::string hide;
    // Covers each folder that exists with an empty file system, as a mount needs an existing
    // folder. Exit code 97 marks a refused mount.
    for (const char* d : {"/usr/local/bin", "/opt/homebrew/bin", "/snap/bin"})
      hide += std::string("if [ -d ") + d + " ]; then mount -t tmpfs none " + d + " || exit 97; fi; ";
    // /usr/bin must come last: the mount command itself usually lives there and is hidden from
    // then on. Only the shell's built-in exec is needed after it, and "$0" is the bridge's path,
    // passed as the first argument after the script.
    hide += "mount -t tmpfs none /usr/bin || exit 97; exec \"$0\"";
    std::string cmd = "cd / && env";
    for (auto& kv : env) cmd += " " + shell_quote(kv);
    // The namespace is private, so the empty folders are seen by this process and its children
    // alone. The redirections belong to the outer shell, which opens the files before anything is
    // hidden.
    cmd += " unshare --mount --propagation private sh -c " + shell_quote(hide) + " " + shell_quote(CNUI_BRIDGE_PATH) +
           " <" + shell_quote(in.string()) + " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string());
    int rc = run_shell(cmd);
    // Covers a refused mount and a refused unshare, which fails with a code of its own before any
    // output. A bridge that fails after writing something is still read, so its lines can be
    // compared.
    if (rc == 97 || (rc != 0 && read_file(out).empty())) return std::nullopt;
    Run r;
    std::string text = read_file(out);
    for (size_t s = 0, nl; (nl = text.find('\n', s)) != std::string::npos; s = nl + 1)
      r.lines.push_back(json::parse(text.substr(s, nl - s)));
    r.err = read_file(err);
    return r;
  }
  static std::vector<std::string> phases_of(const Run& r) {
    std::vector<std::string> out;
    // Answers have no "event" key, hence the check before it is read.
    for (auto& l : r.lines)
      if (l.contains("event") && l["event"] == "install-progress")
        out.push_back(l["payload"]["phase"].get<std::string>() + ": " + l["payload"]["message"].get<std::string>());
    return out;
  }
  static json answer_of(const Run& r) {
    for (auto& l : r.lines)
      if (l.contains("id")) return l;
    // Becomes a JSON null, which differs from any expected answer, so a missing answer shows up as
    // a failed comparison.
    return nullptr;
  }
  TempHome tmp_;
};

TEST_F(WithoutNodeJs, AnInstalledProgramIsKeptUndecided) {
  fs::path root = tmp_.home() / ".corvantis/npm-global/lib/node_modules/@corvantis-network/node";
  // The package is in place but no node can be found to compare its version, so the command has to
  // decide without one.
  make_fake_package(root, "0.9.0");
  auto env = tmp_.env();
  env.push_back("CORVANTIS_NODE_BIN=");
  auto run = call_hidden(env, R"({"id":1,"cmd":"install_corvantis_node","args":{}})");
  if (!run) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(answer_of(*run), (json{{"id", 1}, {"ok", root.string()}})) << run->err;
  EXPECT_EQ(phases_of(*run), std::vector<std::string>{"already-installed: CLI present, freshness check skipped"});
  EXPECT_NE(run->err.find("[install] freshness check failed: node binary not found; keeping existing CLI\n"),
            std::string::npos)
      << run->err;
}

TEST_F(WithoutNodeJs, TheCompiledInDigestGuardsTheDownloadAndNothingIsWritten) {
  fs::path tree = tmp_.root() / "tree";
  // Runs outside the namespace, where the machine's node can still be found.
  make_runtime_tree(tree);
  HttpFixture srv(tmp_.root() / "srv");
  // The command builds the address itself as base, version folder and file name, so the archive
  // has to lie at that path under the server's root.
  std::string body = make_tar_gz(tree, srv.www() / "v22.20.0", kArchiveName);
  fs::path tmpdir = tmp_.root() / "tmp";
  fs::create_directories(tmpdir);
  auto env = tmp_.env();
  for (std::string kv : std::vector<std::string>{"CORVANTIS_NODE_BIN=", "CORVANTIS_NODE_DIST_URL=" + srv.url(),
                                                 "TMPDIR=" + tmpdir.string()})
    env.push_back(kv);
  auto run = call_hidden(env, R"({"id":1,"cmd":"install_corvantis_node","args":{}})");
  if (!run) GTEST_SKIP() << "no private mount namespace here";
  // Only the server's address was changed, so the digest asked for is still the built-in one,
  // which this archive does not have. The "got" part is the digest of the archive as served, which
  // shows that the whole file arrived before it was refused.
  EXPECT_EQ(answer_of(*run),
            (json{{"id", 1},
                  {"error",
                   "Node runtime setup failed: SHA256 mismatch for node-v22.20.0-linux-x64.tar.gz: expected "
                   "eeaccb0378b79406f2208e8b37a62479c70595e20be6b659125eb77dd1ab2a29, got " +
                       sha256_of(body)}}))
      << run->err;
  EXPECT_EQ(phases_of(*run), std::vector<std::string>{"downloading-node: Downloading Node.js v22.20.0 (~30 MB)..."});
  // Holds both when the folder was never made and when it is empty.
  EXPECT_TRUE(folder_names(tmp_.corvantis()).empty());
  EXPECT_TRUE(folder_names(tmpdir).empty());
}
