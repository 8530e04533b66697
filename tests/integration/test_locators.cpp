/*
 * Exercises the lookups for the data folder, the search list, the node and npm binaries and the
 * package root, and then the blocking process runner. Each lookup test starts from a temporary
 * home and a fixed environment, plants files or changes variables, and calls the lookup again,
 * since the lookups read both afresh at each call. Precedence is shown by adding or removing one
 * candidate at a time and watching the answer change. Stub shell scripts take the place of npm.
 * Some tests alter process-wide state, such as the current folder or the user id, and either put
 * it back or do so in a forked child.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>
#include <functional>

#include "commands/locators.hpp"
#include "core_support.hpp"
#include "support/process.hpp"
#include "test_env.hpp"

using namespace cnui::test;
namespace c = cnui::commands;

namespace {

// Each expected search list begins with this text; the folders under home come next and the
// caller's PATH last.
const std::string kFixed = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
const std::string kPkg = "@corvantis-network/node";
// Compared as a whole, not by prefix, so a change to the wording in the lookup must be made here
// too.
const std::string kMissing =
    "ERR_CLI_MISSING: Could not locate @corvantis-network/node. Expected it at ../node relative to this binary, "
    "globally installed via npm, or installed under ~/.corvantis. Run install_corvantis_node to fetch it.";

// A package root with the entry script and a package.json of the given text.
void make_package(const fs::path& root, const std::string& package_json) {
  // Callers pass roots that do not exist yet, so write_file has to create the missing folders
  // above each file.
  write_file(root / "dist/index.js", "// entry\n");
  write_file(root / "package.json", package_json);
}

// home is read from tmp when the fixture is built, so tmp must stay declared before it.
struct Locators : ::testing::Test {
  TempHome tmp;
  EnvGuard env;
  fs::path home = tmp.home();
  void SetUp() override {
    env.set("HOME", home.string());
    // The shell that runs the tests may have these overrides set; without clearing them the
    // home-based defaults would not be reached.
    env.unset("CORVANTIS_HOME");
    env.unset("CORVANTIS_NODE_BIN");
    env.set("PATH", "/usr/bin:/bin");
  }
};

}  // namespace

TEST_F(Locators, HomeFolderFollowsCorvantisHomeElseTheUsersHome) {
  EXPECT_EQ(c::corvantis_home(), home / ".corvantis");
  EXPECT_EQ(c::bundled_node_bin_path(), home / ".corvantis/node/bin/node");
  // The override replaces the whole .corvantis folder, so node/bin/node hangs directly below it.
  env.set("CORVANTIS_HOME", "/tmp/x");
  EXPECT_EQ(c::corvantis_home(), fs::path("/tmp/x"));
  EXPECT_EQ(c::bundled_node_bin_path(), fs::path("/tmp/x/node/bin/node"));
  // The search list still uses the user's home folder.
  EXPECT_EQ(c::augmented_path(),
            kFixed + ":" + home.string() + "/.volta/bin:" + home.string() + "/.nvm/current/bin:/usr/bin:/bin");
  env.set("CORVANTIS_HOME", " rel ");
  EXPECT_EQ(c::corvantis_home(), fs::path(" rel ")) << "unchanged: not trimmed, not made absolute";
  env.set("CORVANTIS_HOME", "");
  EXPECT_EQ(c::corvantis_home(), fs::path(""));
  env.set("CORVANTIS_HOME", "/tmp/\xff");
  EXPECT_EQ(c::corvantis_home(), home / ".corvantis") << "not valid UTF-8 counts as not set";
}

TEST_F(Locators, WithoutAnyHomeFolderTheCurrentFolderIsUsed) {
  // Only a user without a password entry and without HOME has no home folder: run as one.
  int pipefd[2];
  // Assertions made in a forked child would not reach the parent's test result, so the child sends
  // its answers through this pipe and signals failure by its exit code.
  ASSERT_EQ(::pipe(pipefd), 0);
  // Giving up the user id cannot be undone, so it happens in a child and the remaining tests keep
  // their rights.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    ::unsetenv("HOME");
    ::unsetenv("CORVANTIS_HOME");
    ::setenv("PATH", "/x/bin", 1);
    // The group must change first: once the user id has been given up, the process may no longer
    // change its group. If either call is refused the child exits with 3 and the status check in
    // the parent fails.
    if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(3);
    std::string out = c::corvantis_home().string() + "\n" + c::augmented_path() + "\n";
    ::unsetenv("PATH");
    out += c::augmented_path() + "\n";
    // A short write would look like a wrong answer, so it gets its own exit code, 4.
    ssize_t w = ::write(pipefd[1], out.data(), out.size());
    ::_exit(w == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[512];
  // Reading goes on until end of file, which comes only because the parent has closed its own copy
  // of the write end. It is done before waitpid so that the child cannot block on a full pipe
  // while the parent waits for it.
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, n);
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  // Three lines: the data folder relative to the current one, the list with PATH, and the list
  // without. The .volta and .nvm entries are left out when there is no home to put them under.
  EXPECT_EQ(got, "./.corvantis\n" + kFixed + ":/x/bin\n" + kFixed + "\n");
}

TEST_F(Locators, SearchListNamesTheByteWiseFirstNvmVersion) {
  // The greatest name in byte order wins, not the newest version: after the shared "v", "9" ranks
  // above "2", so v9.11.2 is listed and v22.20.0 is not.
  fs::create_directories(home / ".nvm/versions/node/v22.20.0/bin");
  fs::create_directories(home / ".nvm/versions/node/v9.11.2/bin");
  write_file(home / ".nvm/versions/node/notes", "a plain file");
  const std::string h = home.string();
  const std::string list =
      kFixed + ":" + h + "/.volta/bin:" + h + "/.nvm/current/bin:" + h + "/.nvm/versions/node/v9.11.2/bin";
  EXPECT_EQ(c::augmented_path(), list + ":/usr/bin:/bin");
  env.set("PATH", "");
  EXPECT_EQ(c::augmented_path(), list) << "no trailing colon";
  env.unset("PATH");
  EXPECT_EQ(c::augmented_path(), list);
  // A symbolic link to a folder counts as a version folder; one to nothing does not.
  fs::create_directory_symlink(home / ".nvm/versions/node/v22.20.0", home / ".nvm/versions/node/zz-link");
  // This name ranks above zz-link, because "z" is greater than "-", so it would be listed if
  // dangling links counted.
  fs::create_symlink(home / "nowhere", home / ".nvm/versions/node/zzz-dangling");
  // The link takes the place of v9.11.2 rather than joining it: one version folder at most is
  // listed. PATH is still unset, so nothing follows.
  EXPECT_EQ(c::augmented_path(),
            kFixed + ":" + h + "/.volta/bin:" + h + "/.nvm/current/bin:" + h + "/.nvm/versions/node/zz-link/bin");
}

TEST_F(Locators, WhichInPathReturnsTheFirstEntryOfAnyKind) {
  const std::string name = "cnui-probe-tool";
  fs::create_directories(home / ".nvm/current/bin" / name);  // a folder
  EXPECT_EQ(c::which_in_path(name), home / ".nvm/current/bin" / name);
  // Mode 0644 has no execute bit, yet the file is returned: the search tests for existence only.
  write_file(home / ".volta/bin" / name, "not executable", 0644);
  EXPECT_EQ(c::which_in_path(name), home / ".volta/bin" / name) << "volta comes before nvm";
  EXPECT_EQ(c::which_in_path("cnui-no-such-tool"), std::nullopt);
  write_file(tmp.root() / "extra" / "cnui-late-tool", "x");
  // The empty entries around the folder must neither end the search nor hide the folder between
  // them.
  env.set("PATH", "::" + (tmp.root() / "extra").string() + ":");
  EXPECT_EQ(c::which_in_path("cnui-late-tool"), tmp.root() / "extra/cnui-late-tool");
}

TEST_F(Locators, NodeBinaryHonoursAnExistingOverride) {
  env.set("CORVANTIS_NODE_BIN", (tmp.root() / "missing-node").string());
  auto fallback = c::locate_node_binary();
  // The comparison also holds when nothing is found, so the test does not depend on whether this
  // machine has Node.js.
  EXPECT_NE(fallback, tmp.root() / "missing-node");
  env.set("CORVANTIS_NODE_BIN", tmp.root().string());  // a folder is returned as it is
  EXPECT_EQ(c::locate_node_binary(), tmp.root());
}

TEST_F(Locators, NodeCandidatesTryEveryNvmVersionInByteOrder) {
  // v9.11.2 ranks higher but has no node at first, so the first answer shows that the lookup
  // passes on to another version instead of giving up on nvm.
  write_file(home / ".nvm/versions/node/v22.20.0/bin/node", "");
  fs::create_directories(home / ".nvm/versions/node/v9.11.2/bin");  // no node inside
  write_file(home / ".volta/bin/node", "");
  write_file(home / ".local/share/fnm/aliases/default/bin/node", "");
  env.set("PATH", (tmp.root() / "path-bin").string());
  auto order = [&] {
    // Each answer once the one before has gone.
    std::string out;
    // Six rounds are enough: five planted binaries and the final "none".
    for (int i = 0; i < 6; ++i) {
      auto found = c::locate_node_binary();
      out += (found ? found->string() : std::string("none")) + "\n";
      if (!found) break;
      // Deleting the winner exposes the next candidate, which turns the precedence into a list of
      // lines.
      fs::remove(*found);
      // Planted after the first answer, so v9.11.2 now has a node and must come second, still
      // ahead of volta.
      if (i == 0) write_file(home / ".nvm/versions/node/v9.11.2/bin/node", "");
      if (i == 0) write_file(tmp.root() / "path-bin/node", "");
    }
    return out;
  };
  // The loop deletes whatever it finds, so it may run only where the system's own programs are
  // hidden. Where that cannot be arranged there is no result and the test is skipped.
  auto got = without_system_programs(order);
  if (!got) GTEST_SKIP() << "no private mount namespace here to hide the system's Node.js";
  const std::string h = home.string() + "/";
  EXPECT_EQ(*got, h + ".nvm/versions/node/v22.20.0/bin/node\n" + h + ".nvm/versions/node/v9.11.2/bin/node\n" + h +
                      ".volta/bin/node\n" + h + ".local/share/fnm/aliases/default/bin/node\n" +
                      (tmp.root() / "path-bin/node").string() + "\nnone\n");
}

TEST_F(Locators, NpmIsLookedForBesideNode) {
  fs::path bin = tmp.root() / "rt/bin";
  write_file(bin / "node", "");
  // A node without an npm file next to it gives nothing; there is no fallback to a search at this
  // level.
  EXPECT_EQ(c::npm_for(bin / "node"), std::nullopt);
  write_file(bin / "npm", "");
  EXPECT_EQ(c::npm_for(bin / "node"), bin / "npm");
  EXPECT_EQ(c::npm_for("node"), std::nullopt) << "no parent folder";
  env.set("CORVANTIS_NODE_BIN", (bin / "node").string());
  // The override names only node, and npm is derived from its folder.
  EXPECT_EQ(c::locate_npm_binary(), bin / "npm");
}

TEST_F(Locators, PackageSearchChecksTheNameExactly) {
  // Nothing is created here until the end of the test, so until then this candidate fails and the
  // later ones decide.
  fs::path dev = home / "dev-node";
  fs::path npm_global = home / ".corvantis/npm-global/lib/node_modules" / kPkg;
  fs::path private_rt = home / ".corvantis/node/lib/node_modules" / kPkg;
  // npm is a script that fails, so the npm candidate cannot help.
  write_file(tmp.root() / "rt/bin/node", "");
  write_file(tmp.root() / "rt/bin/npm", "#!/bin/sh\nexit 1\n", 0755);
  env.set("CORVANTIS_NODE_BIN", (tmp.root() / "rt/bin/node").string());

  auto r = c::find_corvantis_node_with(dev);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kMissing);

  struct Case {
    std::string package_json;
    bool accepted;
  };
  // The name is matched as text, not by JSON meaning: after the colon one space or none is
  // accepted, while two spaces, or a space before the colon, are refused. The closing quote
  // belongs to the match, which is why "nodex" fails. The last entry spells the name correctly and
  // is refused for its invalid UTF-8 byte.
  const std::vector<Case> cases = {
      {R"({"name": "@corvantis-network/node", "version": "1.0.0"})", true},
      {R"({"name":"@corvantis-network/node"})", true},
      {R"({"name":  "@corvantis-network/node"})", false},
      {R"({"name" : "@corvantis-network/node"})", false},
      {R"({"name": "@corvantis-network/nodex"})", false},
      {R"({"name": "@other/node"})", false},
      {"{\"name\": \"@corvantis-network/node\", \"x\": \"\xff\"}", false},
  };
  for (const auto& cs : cases) {
    // Each round overwrites the same root, so the result depends on the current text alone.
    make_package(private_rt, cs.package_json);
    auto found = c::find_corvantis_node_with(dev);
    EXPECT_EQ(found.ok(), cs.accepted) << cs.package_json;
    if (found.ok()) {
      EXPECT_EQ(*found, private_rt.string());
    }
  }
  // Without dist/index.js a root does not qualify.
  make_package(private_rt, R"({"name":"@corvantis-network/node"})");
  fs::remove(private_rt / "dist/index.js");
  EXPECT_FALSE(c::find_corvantis_node_with(dev).ok());
  // The npm prefix comes before the private runtime's modules.
  make_package(private_rt, R"({"name":"@corvantis-network/node"})");
  make_package(npm_global, R"({"name":"@corvantis-network/node"})");
  EXPECT_EQ(*c::find_corvantis_node_with(dev), npm_global.string());
  // The development checkout comes first and needs no name.
  make_package(dev, R"({"name":"something-else"})");
  // Folders are created under the process's umask, and 002 would leave them at 0775. A checkout
  // below a group-writable folder is skipped, so the modes are set explicitly.
  for (const fs::path& d : {home, dev, dev / "dist"}) ::chmod(d.c_str(), 0755);
  EXPECT_EQ(*c::find_corvantis_node_with(dev), dev.string());
}

// The development checkout's entry script would receive the pass phrase: it is looked at only when
// configured, and only when nobody but the user or root can have written it.
TEST_F(Locators, DevelopmentCheckoutIsSkippedUnlessConfiguredAndPrivate) {
  // npm is a script that fails, so only the development checkout can be found.
  write_file(tmp.root() / "rt/bin/node", "");
  write_file(tmp.root() / "rt/bin/npm", "#!/bin/sh\nexit 1\n", 0755);
  env.set("CORVANTIS_NODE_BIN", (tmp.root() / "rt/bin/node").string());
  ::chmod(home.c_str(), 0755);

  // Not configured: nothing relative to the current folder is taken for it.
  make_package(tmp.root() / "cwd", "{}");
  fs::path before = fs::current_path();
  // The current folder now holds dist/index.js and package.json, so an unset path treated as
  // relative would match. The folder is process-wide and is put back before anything is asserted.
  fs::current_path(tmp.root() / "cwd");
  auto none = c::find_corvantis_node_with("");
  fs::current_path(before);
  EXPECT_EQ(none.error(), kMissing);

  struct Case {
    std::string name;
    fs::path root;                // the configured checkout
    std::function<void()> plant;  // makes it (or a folder above it) unsafe
    std::string diagnostic;       // "" when accepted
  };
  fs::path dev = home / "src/node";
  // Each case after the first adds one write permission: 0775 and 0664 give it to the group, 0757
  // and 0646 to others. The diagnostic must name the exact path that carries it. In the last case
  // the configured path lies under home, so naming /tmp shows that links are resolved before the
  // folders are checked.
  const std::vector<Case> cases = {
      {"private, under home", dev, [] {}, ""},
      {"checkout group-writable", dev, [&] { ::chmod(dev.c_str(), 0775); }, dev.string() + " is writable by group"},
      {"folder above writable by others", dev, [&] { ::chmod((home / "src").c_str(), 0757); },
       (home / "src").string() + " is writable by group or others"},
      {"entry script writable by others", dev, [&] { ::chmod((dev / "dist/index.js").c_str(), 0646); },
       (dev / "dist/index.js").string() + " is writable by group or others"},
      {"package.json group-writable", dev, [&] { ::chmod((dev / "package.json").c_str(), 0664); },
       (dev / "package.json").string() + " is writable by group or others"},
      // A build from a folder under /tmp once looked at /tmp/node: /tmp is writable by everyone.
      {"planted outside home", tmp.root() / "node", [] {}, "/tmp is writable by group or others"},
      {"link from home to a planted folder", home / "linked",
       [&] { fs::create_directory_symlink(tmp.root() / "node", home / "linked"); },
       "/tmp is writable by group or others"},
  };
  for (const auto& cs : cases) {
    // The chmod calls of one case would carry over into the next, so both checkouts are rebuilt
    // and their folder modes reset each round.
    for (const fs::path& d : {dev, tmp.root() / "node"}) {
      make_package(d, R"({"name":"@corvantis-network/node"})");
      for (const fs::path& f : {d, d / "dist"}) ::chmod(f.c_str(), 0755);
    }
    ::chmod((home / "src").c_str(), 0755);
    // A link left from an earlier round would make create_directory_symlink throw.
    fs::remove(home / "linked");
    cs.plant();
    ::testing::internal::CaptureStderr();
    auto found = c::find_corvantis_node_with(cs.root);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (cs.diagnostic.empty()) {
      ASSERT_TRUE(found.ok()) << cs.name << ": " << found.error() << err;
      EXPECT_EQ(*found, cs.root.string()) << cs.name;
      EXPECT_EQ(err, "") << cs.name;
    } else {
      EXPECT_EQ(found.error(), kMissing) << cs.name;
      // rfind with position 0 tests for a prefix: the line must begin with this text and name the
      // configured path, not the resolved one.
      EXPECT_EQ(err.rfind("[corvantis-node-ui] development checkout " + cs.root.string() + " skipped: ", 0), 0u)
          << cs.name << ": " << err;
      EXPECT_NE(err.find(cs.diagnostic), std::string::npos) << cs.name << ": " << err;
    }
  }

  // A folder owned by another user is not trusted either (only root can hand a folder over).
  if (::geteuid() == 0) {
    // The last round left dev with its modes reset, so the owner alone disqualifies it here.
    ASSERT_EQ(::chown(dev.c_str(), 65534, 65534), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c::find_corvantis_node_with(dev).error(), kMissing);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(dev.string() + " is owned by another user (uid 65534)"),
              std::string::npos);
  }
}

TEST_F(Locators, PackageSearchAsksNpmForItsGlobalFolderLast) {
  // The space inside the name shows that trimming touches only the ends of npm's answer.
  fs::path global = tmp.root() / "npm root";
  write_file(tmp.root() / "rt/bin/node", "");
  // npm answers with surrounding white space and a newline; its PATH is the search list.
  write_file(tmp.root() / "rt/bin/npm",
             "#!/bin/sh\n[ \"$1 $2\" = \"root -g\" ] || exit 9\necho \"$PATH\" > '" +
                 (tmp.root() / "npm-path").string() + "'\nprintf '  " + global.string() + "\\n'\n",
             0755);
  env.set("CORVANTIS_NODE_BIN", (tmp.root() / "rt/bin/node").string());
  make_package(global / kPkg, R"({"name": "@corvantis-network/node"})");
  auto r = c::find_corvantis_node_with(tmp.root() / "no-dev");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (global / kPkg).string());
  EXPECT_EQ(read_file_if_any(tmp.root() / "npm-path"), c::augmented_path() + "\n");

  // A failing npm, or one that prints nothing, disqualifies only its candidate.
  write_file(tmp.root() / "rt/bin/npm", "#!/bin/sh\necho '" + global.string() + "'\nexit 2\n", 0755);
  // The script prints the right folder but exits with 2: the exit status decides before the output
  // is used.
  EXPECT_EQ(c::find_corvantis_node_with(tmp.root() / "no-dev").error(), kMissing);
  write_file(tmp.root() / "rt/bin/npm", "#!/bin/sh\necho '   '\n", 0755);
  EXPECT_EQ(c::find_corvantis_node_with(tmp.root() / "no-dev").error(), kMissing);
  fs::remove(tmp.root() / "rt/bin/npm");
  env.set("PATH", "");
  EXPECT_FALSE(c::find_corvantis_node_with(tmp.root() / "no-dev").ok());
}

TEST(RunBlockingSync, ReadsBothStreamsWithoutDeadlockAndReportsTheExit) {
  cnui::SpawnOptions o;
  o.program = "/bin/sh";
  // 1 MiB on each stream, interleaved: more than a pipe holds.
  o.args = {"-c",
            "head -c 1048576 /dev/zero | tr '\\0' e >&2 & head -c 1048576 /dev/zero | tr '\\0' o; wait; "
            "echo done >&2; exit 7"};
  o.in = cnui::Stdio::Pipe;
  auto r = cnui::run_blocking_sync(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status.code, 7);
  // Neither stream may be drained to its end before the other: the child would block on the full
  // pipe and the run would never finish.
  EXPECT_EQ(r->out, std::string(1048576, 'o'));
  EXPECT_EQ(r->err, std::string(1048576, 'e') + "done\n");

  o.args = {"-c", "kill -TERM $$"};
  r = cnui::run_blocking_sync(o);
  ASSERT_TRUE(r.ok());
  // Death by a signal still counts as a completed run and is reported in the status; the call
  // itself fails only below, where the program cannot be started.
  EXPECT_EQ(r->status.signal, SIGTERM);

  o.program = "/nonexistent/program";
  r = cnui::run_blocking_sync(o);
  EXPECT_FALSE(r.ok());
}
