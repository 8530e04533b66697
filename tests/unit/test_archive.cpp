// Safe unpacking of downloaded archives: the hostile corpus is written at run time with libarchive's
// writer, and every refusal is checked to have left nothing outside the staging folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive_fixtures.hpp"
#include "support/archive.hpp"

namespace fs = std::filesystem;
using cnui::extract_archive_safely;
using cnui::validate_archive_entry_path;
using namespace cnui::test;
using Type = ArchiveItem::Type;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// lstat looks at a link itself and not its target. The mask 07777 drops the file type but keeps
// the set-user-ID, set-group-ID and sticky bits, so a 04755 that came through unpacking would not
// pass for 0755.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The seed makes each run produce the same bytes, as std::mt19937 has a fixed output sequence.
// Such bytes hardly compress, so an archive is about as large as what went into it; the tests that
// cut an archive, flip a byte or fill the decoder's queue count on that to hit the spot they aim
// at.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Goes on searching behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at each position and the loop
// would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Sets the umask for a scope and puts the old one back, even when an ASSERT leaves the test early.
// The umask belongs to the whole process, so a value left behind would change the modes in later
// tests.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// Gives each test a temporary tree: `archives` holds the inputs, `box` holds `secret` and the
// staging folder. The layers round the staging folder make escapes visible: `../x` lands in `box`,
// `../../x` beside it, and expect_outside_untouched() lists both places.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cnui-archive-XXXXXX";
    root_ = mkdtemp(tmpl);
    box_ = root_ / "box";
    staging_ = box_ / "staging";
    fs::create_directories(staging_);
    fs::create_directories(root_ / "archives");
    // A file outside the staging folder that hostile entries aim at.
    write_file(box_ / "secret", "keep me");
  }
  void TearDown() override {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      // An unpacked folder may lack the permissions that removal needs, so folders are opened up
      // first. Links are left out because chmod would follow them and change the target.
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(root_, ec);
  }

  fs::path make(const std::string& kind, const std::vector<ArchiveItem>& items, const std::string& name = "a") {
    fs::path p = root_ / "archives" / (name + "." + kind);
    write_archive(p, kind, items);
    return p;
  }

  // Placeholders {S} (canonical staging) and {B} (the folder around it) in texts and entry names.
  std::string fill(const std::string& text) const {
    return replace_all(replace_all(text, "{S}", staging_.string()), "{B}", box_.string());
  }

  // Looks for traces of an escape in the two folders round the staging folder: new names, changed
  // contents or a new hard link. A test that adds a name there must remove it before calling this.
  void expect_outside_untouched() {
    EXPECT_EQ(names_in(box_), (std::set<std::string>{"secret", "staging"}));
    EXPECT_EQ(read_file(box_ / "secret"), "keep me");
    struct stat st {};
    ASSERT_EQ(::stat((box_ / "secret").c_str(), &st), 0);
    // A hard link made from the staging folder to `secret` would leave its name and contents as
    // they were; the link count gives it away, as it would be 2.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(names_in(root_), (std::set<std::string>{"archives", "box"}));
  }

  fs::path root_, box_, staging_;
};

// ---- entry-path validation ----

TEST(ArchiveEntryPath, AcceptsRelativeNamesAndRefusesClimbingOrRootedOnes) {
  // A made-up folder is enough, as each expected target follows from the entry's text: in `a/./b/`
  // the dot and the last slash go, which leaves `/base/staging/a/b`. `..` is refused wherever it
  // stands, even in `a/../b`, which would end up inside, while `...` is an ordinary name.
  const fs::path s = "/base/staging";
  struct Case {
    std::string entry;
    std::string expected;  // target, or the error text
    bool ok;
  } cases[] = {
      {"a/b", "/base/staging/a/b", true},
      {"./a/b", "/base/staging/a/b", true},
      {"a/./b/", "/base/staging/a/b", true},
      {"a//b", "/base/staging/a/b", true},
      {"...", "/base/staging/...", true},
      {"/etc/passwd", "archive entry rejected: absolute path /etc/passwd", false},
      {"//etc", "archive entry rejected: absolute path //etc", false},
      {"..", "archive entry rejected: '..' component in ..", false},
      {"a/../b", "archive entry rejected: '..' component in a/../b", false},
      {"a/b/..", "archive entry rejected: '..' component in a/b/..", false},
      {"bad\xff/../x", "archive entry rejected: '..' component in bad\xEF\xBF\xBD/../x", false},
  };
  for (const auto& c : cases) {
    auto r = validate_archive_entry_path(c.entry, s);
    ASSERT_EQ(r.ok(), c.ok) << c.entry;
    if (c.ok) EXPECT_EQ(r->string(), c.expected) << c.entry;
    else EXPECT_EQ(r.error(), c.expected) << c.entry;
  }
}

// ---- ordinary archives ----

class ArchiveKinds : public ArchiveTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ArchiveKinds, UnpacksFilesFoldersLinksModesAndTimes) {
  const std::string kind = GetParam();
  // 120 + 1 + 120 + 1 + 150 bytes make a path of 392, more than the name fields of a plain tar
  // header hold. It has to travel in an extension record, which pax and GNU tar write in different
  // ways, so the GNU kind tests a path of its own through the reader.
  const std::string long_dir = std::string(120, 'd') + "/" + std::string(120, 'e');
  auto archive =
      make(kind, {dir("./"), file("./a/b.txt", "hello"),  // parent folder not in the archive
                  dir("bin"), file("lib/cli.js", "#!/usr/bin/env node\n", 0755), symlink_to("bin/npm", "../lib/cli.js"),
                  hardlink_to("lib/cli-copy.js", "lib/cli.js"), file("ro.txt", "r", 0444), file("suid", "x", 04755),
                  dir("sgid", 02775), file(long_dir + "/" + std::string(150, 'f'), "deep")});
  // An older file with longer contents is in the way. Writing over it without cutting it would
  // leave `hello` followed by the old tail.
  fs::create_directories(staging_ / "a");
  write_file(staging_ / "a" / "b.txt", "old contents that are longer");
  ::chmod(staging_.c_str(), 0750);

  // This mask would turn 0755 into 0700 if modes were left to file creation, so the modes seen
  // below must have been set explicitly.
  UmaskGuard umask_guard(077);
  // `gnutar.gz` is a kind for the archive writer. For the extractor it is a gzipped tar like the
  // other, so it is passed as `tar.gz`.
  auto r = extract_archive_safely(archive, staging_, kind == "gnutar.gz" ? "tar.gz" : kind);
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_EQ(read_file(staging_ / "a" / "b.txt"), "hello");
  EXPECT_EQ(mode_of(staging_), 0750u) << "the staging folder keeps its own mode";
  EXPECT_EQ(mode_of(staging_ / "lib" / "cli.js"), 0755u) << "modes do not depend on the umask";
  EXPECT_EQ(mode_of(staging_ / "ro.txt"), 0444u);
  EXPECT_EQ(mode_of(staging_ / "suid"), 0755u) << "set-user-ID is dropped";
  EXPECT_EQ(mode_of(staging_ / "sgid"), 0775u) << "set-group-ID is dropped";
  EXPECT_EQ(fs::read_symlink(staging_ / "bin" / "npm"), "../lib/cli.js");
  EXPECT_EQ(read_file(staging_ / "bin" / "npm"), "#!/usr/bin/env node\n");
  // equivalent() compares device and inode, so a copy with the same contents would fail.
  EXPECT_TRUE(fs::equivalent(staging_ / "lib" / "cli-copy.js", staging_ / "lib" / "cli.js"));
  EXPECT_EQ(read_file(staging_ / long_dir / std::string(150, 'f')), "deep");
  struct stat st {};
  ASSERT_EQ(::stat((staging_ / "a" / "b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000) << "modification times are restored";
  expect_outside_untouched();
}

// GoogleTest allows only letters, digits and underscores in these suffixes, so the dot in the
// kinds has to go.
INSTANTIATE_TEST_SUITE_P(Tar, ArchiveKinds, ::testing::Values("tar.gz", "tar.xz", "gnutar.gz"), [](const auto& info) {
  return info.param == "tar.gz"   ? std::string("TarGz")
         : info.param == "tar.xz" ? std::string("TarXz")
                                  : std::string("GnuTarGz");
});

TEST_F(ArchiveTest, LargeEntriesAreStreamedIntact) {
  fs::path p = root_ / "archives" / "big.tar.xz";
  const std::size_t size = 24u << 20;
  {
    ArchiveWriter w(p, "tar.xz");
    w.add_streamed("big.bin", size, [](std::string& chunk, std::size_t at) {
      // Each byte is worked out from its offset in the entry, not in the chunk, so the contents do
      // not depend on how the writer cuts them, and the check below can compute them again without
      // a second copy in memory.
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((at + i) * 2654435761u >> 13);
    });
    w.close();
  }
  auto r = extract_archive_safely(p, staging_, "tar.xz");
  ASSERT_TRUE(r.ok()) << r.error();
  std::string got = read_file(staging_ / "big.bin");
  ASSERT_EQ(got.size(), size);
  // Takes samples from the 25165824 bytes. The step is odd, so the samples move through the
  // positions of a power-of-two buffer instead of hitting the same place in each, and a lost or
  // misplaced buffer is noticed.
  for (std::size_t i = 0; i < size; i += 4099) ASSERT_EQ(got[i], static_cast<char>(i * 2654435761u >> 13)) << i;
}

TEST_F(ArchiveTest, ZipUnpacksFoldersFilesModesAndLinks) {
  UmaskGuard umask_guard(022);
  auto archive = make("zip", {dir("d/"), file("d/x.txt", "x", 0755), file("plain.txt", "p", 0),
                              file("suid", "s", 04755), symlink_to("d/l", "x.txt"), file("deep/er/f.txt", "f")});
  fs::create_directories(staging_);
  write_file(staging_ / "plain.txt", "an older and longer text");
  auto r = extract_archive_safely(archive, staging_, "zip");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(staging_ / "d" / "x.txt"), "x");
  EXPECT_EQ(mode_of(staging_ / "d" / "x.txt"), 0755u);
  EXPECT_EQ(read_file(staging_ / "plain.txt"), "p");
  EXPECT_EQ(mode_of(staging_ / "plain.txt"), 0644u) << "no stored mode: 0666 less the umask";
  EXPECT_EQ(mode_of(staging_ / "suid"), 0755u);
  EXPECT_EQ(fs::read_symlink(staging_ / "d" / "l"), "x.txt");
  EXPECT_EQ(read_file(staging_ / "deep" / "er" / "f.txt"), "f");
  expect_outside_untouched();
}

// The caller's check sees each entry, after its own safety checks and before anything of it is
// written; a refusal ends the run at that entry.
TEST_F(ArchiveTest, TheEntryCheckSeesEachEntryFirstAndItsRefusalEndsTheRun) {
  using Kind = cnui::ArchiveEntry::Kind;
  for (std::string kind : {"tar.gz", "tar.xz", "zip"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    auto archive = make(kind,
                        {dir("./"), dir("d/"), file("./d/x.txt", "xx"), symlink_to("d/l", "x.txt"), file("stop", "s"),
                         file("after", "a")},
                        "check-" + kind.substr(kind.size() - 2));
    std::vector<std::string> seen;
    auto r = extract_archive_safely(archive, staging_, kind, [&](const cnui::ArchiveEntry& e) -> cnui::Status {
      std::string kind_text = e.kind == Kind::File           ? "file"
                              : e.kind == Kind::Folder       ? "folder"
                              : e.kind == Kind::SymbolicLink ? "link"
                                                             : "hard link";
      // A size follows only for the files here: `d/x.txt` holds `xx` and gives "d/x.txt file 2",
      // while folder and link end after the kind. The path is copied, so `seen` does not rest on
      // the entry after the call.
      seen.push_back(std::string(e.path) + " " + kind_text + (e.size ? " " + std::to_string(*e.size) : ""));
      // What came before is on disk already; this entry is not.
      if (e.path == "stop") {
        EXPECT_EQ(read_file(staging_ / "d" / "x.txt"), "xx");
        EXPECT_FALSE(fs::exists(staging_ / "stop"));
        return cnui::err("no entry called stop");
      }
      return cnui::ok_status();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no entry called stop");
    // The check gets cleaned names: `./d/x.txt` arrives as `d/x.txt`, `d/` as `d`, and the entry
    // for the root itself is not reported. `after` is missing because the run ended at `stop`.
    EXPECT_EQ(seen, (std::vector<std::string>{"d folder", "d/x.txt file 2", "d/l link", "stop file 1"}));
    EXPECT_EQ(names_in(staging_), (std::set<std::string>{"d"}));
    expect_outside_untouched();
  }
}

// Entries made on MS-DOS or Windows carry attributes, not a Unix mode: libarchive invents 0664
// (0444 when read-only) for them, but they get the creation mode like any file without a mode.
TEST_F(ArchiveTest, ZipEntriesWithoutAUnixModeGetTheCreationMode) {
  UmaskGuard umask_guard(027);
  auto archive = make(
      "zip", {file("dos.txt", "d", 0755), file("dos-ro.txt", "r", 0755), dir("dosdir/"), file("unix.txt", "u", 0751)});
  // Rewrite the central directory: every entry but unix.txt made on MS-DOS (host 0), with the
  // read-only attribute on dos-ro.txt.
  std::string bytes = read_file(archive);
  // Finds each central directory header by its signature. The name starts 46 bytes in, its length
  // stands at 28, the host at 5 and the external attributes at 38. Searching the raw bytes works
  // because the contents here are single letters and cannot hold the signature.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    auto u16 = [&](std::size_t o) {
      // Zip numbers are little-endian: for `unix.txt` the bytes 08 00 give 8. The casts keep a
      // byte above 7f from turning negative and spoiling the result.
      return static_cast<unsigned char>(bytes[o]) | static_cast<unsigned char>(bytes[o + 1]) << 8;
    };
    std::string name = bytes.substr(at + 46, u16(at + 28));
    if (name == "unix.txt") continue;
    bytes[at + 5] = 0;
    std::string attrs(4, '\0');
    // These are the DOS attribute bits for read-only, folder and archive. The Unix mode sits in
    // the upper two bytes of this field, so leaving them zero wipes it. The field keeps its four
    // bytes, and with them the offsets in the file stay right.
    attrs[0] = name == "dos-ro.txt" ? 0x01 : name == "dosdir/" ? 0x10 : 0x20;
    bytes.replace(at + 38, 4, attrs);
  }
  write_file(archive, bytes);

  auto r = extract_archive_safely(archive, staging_, "zip");
  ASSERT_TRUE(r.ok()) << r.error();
  // With the umask 027, 0666 becomes 0640 for files and 0777 becomes 0750 for the folder.
  // `unix.txt` shows the difference: its 0751 would be 0750 had the umask touched it.
  EXPECT_EQ(mode_of(staging_ / "dos.txt"), 0640u);
  EXPECT_EQ(mode_of(staging_ / "dos-ro.txt"), 0640u);
  EXPECT_EQ(mode_of(staging_ / "dosdir"), 0750u);
  EXPECT_EQ(mode_of(staging_ / "unix.txt"), 0751u) << "a Unix mode is still applied";
  EXPECT_EQ(read_file(staging_ / "dos-ro.txt"), "r");
}

TEST_F(ArchiveTest, ZeroBlocksEndTheTarArchive) {
  // Two tar streams back to back: the first one's end blocks end the archive.
  fs::path first = root_ / "archives" / "first.tar", second = root_ / "archives" / "second.tar";
  write_archive(first, "tar", {file("one.txt", "1")});
  write_archive(second, "tar", {file("two.txt", "2")});
  std::string joined = read_file(first) + read_file(second);
  fs::path joined_gz = root_ / "archives" / "joined.tar.gz";
  {
    struct archive* a = archive_write_new();
    // The raw format adds no headers, so the output is the joined bytes under a single gzip layer.
    // libarchive still wants an entry header before it takes data.
    archive_write_set_format_raw(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, joined_gz.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "joined.tar");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_size(e, static_cast<la_int64_t>(joined.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    archive_entry_free(e);
    ASSERT_EQ(archive_write_data(a, joined.data(), joined.size()), static_cast<la_ssize_t>(joined.size()));
    archive_write_close(a);
    archive_write_free(a);
  }
  auto r = extract_archive_safely(joined_gz, staging_, "tar.gz");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(staging_ / "one.txt"), "1");
  EXPECT_FALSE(fs::exists(staging_ / "two.txt"));
}

TEST_F(ArchiveTest, EmptyZipSucceedsAndWritesNothing) {
  auto archive = make("zip", {});
  auto r = extract_archive_safely(archive, staging_, "zip");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_empty(staging_));
  expect_outside_untouched();
}

TEST_F(ArchiveTest, LinkAlreadyAtTargetIsReplacedNotFollowed) {
  for (std::string kind : {"tar.gz", "zip"}) {
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    // Following `f` would overwrite `secret`, and following `d` would take `box` for the unpacked
    // folder. Both links must give way to a real file and a real folder.
    fs::create_symlink(box_ / "secret", staging_ / "f");
    fs::create_symlink(box_, staging_ / "d");
    auto archive = make(kind, {file("f", "new"), dir("d/")});
    auto r = extract_archive_safely(archive, staging_, kind);
    ASSERT_TRUE(r.ok()) << kind << ": " << r.error();
    EXPECT_FALSE(fs::is_symlink(staging_ / "f")) << kind;
    EXPECT_EQ(read_file(staging_ / "f"), "new") << kind;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(staging_ / "d"))) << kind;
  }
}

TEST_F(ArchiveTest, FileSharingAnInodeWithOneOutsideIsReplacedNotTruncated) {
  for (std::string kind : {"tar.gz", "zip"}) {
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    // Both names now share one inode, so opening `f` with truncation would write `new` into
    // `secret` too. The old name has to be removed and a new file created in its place.
    fs::create_hard_link(box_ / "secret", staging_ / "f");
    auto archive = make(kind, {file("f", "new")});
    auto r = extract_archive_safely(archive, staging_, kind);
    ASSERT_TRUE(r.ok()) << kind << ": " << r.error();
    EXPECT_EQ(read_file(staging_ / "f"), "new") << kind;
    fs::remove(staging_ / "f");
    expect_outside_untouched();
    expect_outside_untouched();
  }
}

// ---- arguments and the staging folder ----

TEST_F(ArchiveTest, UnknownKindFailsAfterOpeningAndWritesNothing) {
  auto archive = make("tar.gz", {file("x")});
  auto r = extract_archive_safely(archive, staging_, "TAR.GZ");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Unsupported archive kind: TAR.GZ");
  EXPECT_TRUE(fs::is_empty(staging_));

  // Both arguments are wrong here, and the error is about the missing file: opening comes before
  // the check of the kind.
  auto missing = extract_archive_safely(root_ / "nope.tgz", staging_, "TAR.GZ");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), fill("Open archive " + (root_ / "nope.tgz").string() + ": No such file or directory"));
}

TEST_F(ArchiveTest, MissingStagingFolderFailsAtOnceNamingThePathGiven) {
  auto archive = make("tar.gz", {file("x")});
  fs::path given = box_ / "no" / ".." / "missing";
  auto r = extract_archive_safely(archive, given, "tar.gz");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot canonicalize staging dir " + given.string() + ": No such file or directory");
}

TEST_F(ArchiveTest, StagingReachedThroughALinkIsUsedInItsResolvedForm) {
  fs::create_symlink(staging_, root_ / "alias");
  auto good = make("tar.gz", {file("in.txt", "in")}, "good");
  ASSERT_TRUE(extract_archive_safely(good, root_ / "alias", "tar.gz").ok());
  EXPECT_EQ(read_file(staging_ / "in.txt"), "in");
  auto bad = make("tar.gz", {symlink_to("up", "..")}, "bad");
  auto r = extract_archive_safely(bad, root_ / "alias", "tar.gz");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), fill("archive entry rejected: symbolic link up -> .. points outside staging dir {S}"));
  fs::remove(root_ / "alias");
}

TEST_F(ArchiveTest, DecoderIsTheOneNamedNotGuessed) {
  auto xz = make("tar.xz", {file("x")});
  auto plain = make("tar", {file("x")});
  for (const auto& [path, kind] : std::vector<std::pair<fs::path, std::string>>{
           {xz, "tar.gz"}, {plain, "tar.gz"}, {plain, "tar.xz"}, {xz, "zip"}}) {
    auto r = extract_archive_safely(path, staging_, kind);
    EXPECT_FALSE(r.ok()) << path << " as " << kind;
    EXPECT_FALSE(fs::exists(staging_ / "x")) << path << " as " << kind;
  }
}

// ---- the hostile corpus ----

struct Hostile {
  std::string name;
  std::vector<ArchiveItem> items;
  std::string error;                 // exact, with {S} and {B}
  std::vector<std::string> present;  // unpacked before the refusal
  std::vector<std::string> absent;   // never unpacked (or removed again)
};

// Two cases turn on links that are harmless alone. In `link chain`, `a/b/up -> ../..` is the
// staging folder and allowed, but `m -> a/b/up/../secret` steps out of it to {B}/secret. In `link
// turned by a later link` the same kind of `m` comes first, when `a/b/q` is not there yet, so it
// must be looked at again after later entries are unpacked; `z` being present and `m` gone shows
// that the refusal comes only then.
std::vector<Hostile> hostile_tar_cases() {
  return {
      {"absolute",
       {file("first.txt"), file("{B}/abs.txt"), file("after.txt")},
       "archive entry rejected: absolute path {B}/abs.txt",
       {"first.txt"},
       {"after.txt"}},
      {"dotdot", {file("../escape.txt")}, "archive entry rejected: '..' component in ../escape.txt", {}, {}},
      {"inner dotdot", {file("a/../b.txt")}, "archive entry rejected: '..' component in a/../b.txt", {}, {"b.txt"}},
      {"link to parent",
       {symlink_to("up", "..")},
       "archive entry rejected: symbolic link up -> .. points outside staging dir {S}",
       {},
       {"up"}},
      {"absolute link",
       {symlink_to("abs", "{B}/secret")},
       "archive entry rejected: symbolic link abs -> {B}/secret points outside staging dir {S}",
       {},
       {"abs"}},
      {"deep climbing link",
       {dir("a"), symlink_to("a/l", "../../secret")},
       "archive entry rejected: symbolic link a/l -> ../../secret points outside staging dir {S}",
       {"a"},
       {"a/l"}},
      {"write through an outside link",
       {symlink_to("evil", "{B}"), file("evil/pwn.txt")},
       "archive entry rejected: symbolic link evil -> {B} points outside staging dir {S}",
       {},
       {"evil"}},
      {"write through an inside link",
       {dir("real"), symlink_to("alias", "real"), file("alias/x.txt")},
       "archive entry rejected: alias/x.txt would be written through the symbolic link {S}/alias",
       {"real", "alias"},
       {"real/x.txt"}},
      {"link chain",
       {dir("a/b"), symlink_to("a/b/up", "../.."), symlink_to("m", "a/b/up/../secret")},
       "archive entry rejected: symbolic link m -> a/b/up/../secret points outside staging dir {S}",
       {"a/b/up"},
       {"m"}},
      {"link turned by a later link",
       {dir("a/b"), symlink_to("m", "a/b/q/../secret"), symlink_to("a/b/q", "../.."), file("z")},
       "archive entry rejected: symbolic link m -> a/b/q/../secret points outside staging dir {S}",
       {"a/b/q", "z"},
       {"m"}},
      {"link loop",
       {symlink_to("p", "q/x"), symlink_to("q", "p/y"), file("z")},
       "archive entry rejected: symbolic link p -> q/x has too many levels of links",
       {},
       {"p"}},
      {"hard link climbing",
       {hardlink_to("h", "../secret")},
       "archive entry rejected: hard link h -> ../secret points outside staging dir {S}",
       {},
       {"h"}},
      {"absolute hard link",
       {hardlink_to("h", "{B}/secret")},
       "archive entry rejected: hard link h -> {B}/secret points outside staging dir {S}",
       {},
       {"h"}},
      {"hard link to a link",
       {symlink_to("l", "."), hardlink_to("sub/h", "l")},
       "archive entry rejected: hard link sub/h -> l runs through a symbolic link",
       {"l"},
       {"sub/h"}},
      {"fifo",
       {file("first"), ArchiveItem{"pipe", Type::Fifo, {}, 0644, {}}},
       "archive entry rejected: pipe is a device, fifo or socket entry",
       {"first"},
       {"pipe"}},
      {"device",
       {ArchiveItem{"null", Type::CharDevice, {}, 0666, {}}},
       "archive entry rejected: null is a device, fifo or socket entry",
       {},
       {"null"}},
  };
}

class HostileTar : public ArchiveTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileTar, EveryHostileEntryIsRefusedAndNothingLandsOutside) {
  const std::string kind = GetParam();
  for (auto c : hostile_tar_cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    for (auto& item : c.items) {
      item.path = fill(item.path);
      item.link = fill(item.link);
    }
    auto archive = make(kind, c.items, "hostile");
    auto r = extract_archive_safely(archive, staging_, kind);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), fill(c.error));
    // symlink_status does not follow links. A plain exists() would call a dangling link absent,
    // and so miss one that was refused but left behind.
    for (const auto& p : c.present)
      EXPECT_TRUE(fs::symlink_status(staging_ / p).type() != fs::file_type::not_found) << p;
    for (const auto& p : c.absent)
      EXPECT_FALSE(fs::symlink_status(staging_ / p).type() != fs::file_type::not_found) << p;
    expect_outside_untouched();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileTar, ::testing::Values("tar.gz", "tar.xz"), [](const auto& info) {
  return info.param == "tar.gz" ? std::string("TarGz") : std::string("TarXz");
});

// Links already in the staging folder (planted before the run, deeper than the first level) are
// never followed, whether an entry's folder or a hard link's source runs through them.
TEST_F(ArchiveTest, LinksFoundInTheStagingFolderAreNeverFollowed) {
  struct Case {
    std::vector<ArchiveItem> items;
    std::string error;
  } cases[] = {
      {{file("a/b/out/pwn.txt")},
       "archive entry rejected: a/b/out/pwn.txt would be written through the symbolic link {S}/a/b/out"},
      {{dir("a/b/out/sub/")},
       "archive entry rejected: a/b/out/sub/ would be written through the symbolic link {S}/a/b/out"},
      {{hardlink_to("h", "a/b/out/secret")},
       "archive entry rejected: hard link h -> a/b/out/secret runs through a symbolic link"},
  };
  for (auto& c : cases) {
    fs::remove_all(staging_);
    fs::create_directories(staging_ / "a/b");
    // The link is on disk before the run, so checking links as they are unpacked is not enough:
    // each folder on the way to a target has to be looked at. `a/b/out/secret` would otherwise be
    // {B}/secret.
    fs::create_directory_symlink(box_, staging_ / "a/b/out");
    auto archive = make("tar.gz", c.items, "planted");
    auto r = extract_archive_safely(archive, staging_, "tar.gz");
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), fill(c.error));
    EXPECT_FALSE(fs::exists(staging_ / "h"));
    expect_outside_untouched();
  }
}

TEST_F(ArchiveTest, HostileZipEntriesAreRefused) {
  // The errors show two checks in turn. The first is about leaving the root: `a/../../climb.txt`
  // goes to depth 1, 0, -1 and fails it. `a/../b.txt` never drops below 0 and passes, and is then
  // refused by the rule against any `..`.
  struct Case {
    std::vector<ArchiveItem> items;
    std::string error;
  } cases[] = {
      {{file("ok.txt"), file("../climb.txt")}, "zip entry ../climb.txt has a path that escapes the archive root"},
      {{file("a/../../climb.txt")}, "zip entry a/../../climb.txt has a path that escapes the archive root"},
      {{file("{B}/abs.txt")}, "zip entry {B}/abs.txt has a path that escapes the archive root"},
      {{file("a/../b.txt")}, "archive entry rejected: '..' component in a/../b.txt"},
      {{symlink_to("evil", "{B}"), file("evil/pwn.txt")},
       "archive entry rejected: symbolic link evil -> {B} points outside staging dir {S}"},
      {{dir("real/"), symlink_to("alias", "real"), file("alias/x.txt")},
       "archive entry rejected: alias/x.txt would be written through the symbolic link {S}/alias"},
  };
  for (auto& c : cases) {
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    for (auto& item : c.items) {
      item.path = fill(item.path);
      item.link = fill(item.link);
    }
    auto archive = make("zip", c.items, "hostile");
    auto r = extract_archive_safely(archive, staging_, "zip");
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), fill(c.error));
    EXPECT_FALSE(fs::exists(staging_ / "real" / "x.txt"));
    expect_outside_untouched();
  }
}

TEST_F(ArchiveTest, TruncatedArchivesFailWithoutWritingOutside) {
  const std::string payload = random_bytes(300 * 1024, 7);
  for (std::string kind : {"tar.gz", "tar.xz", "zip"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(staging_);
    fs::create_directories(staging_);
    auto archive = make(kind, {file("first.txt", "1"), file("big.bin", payload)}, "cut");
    // Keeps six tenths. The random 300 KiB of `big.bin` make up nearly the whole archive, so the
    // cut falls inside its data, after `first.txt`.
    fs::resize_file(archive, fs::file_size(archive) * 6 / 10);
    auto r = extract_archive_safely(archive, staging_, kind);
    ASSERT_FALSE(r.ok());
    // A zip has its directory at the end, which the cut removed, so it cannot even be opened. A
    // tar is read from the front, and the damage shows only on the way: while writing the file or
    // when reading entries.
    if (kind == "zip") {
      EXPECT_EQ(r.error().rfind("zip open: ", 0), 0u) << r.error();
    } else {
      EXPECT_TRUE(r.error().rfind(fill("unpack {S}/big.bin: "), 0) == 0 ||
                  r.error().rfind("tar entry read failed: ", 0) == 0)
          << r.error();
    }
    expect_outside_untouched();
  }
}

// ---- decoding on a thread of its own ----

constexpr std::size_t kDecodedChunk = 256 * 1024;  // one buffer of the decoder's queue

// The reference: one reader that decodes and reads the tar entries on the calling thread.
cnui::Status unpack_on_one_thread(const fs::path& archive, const fs::path& staging, const std::string& kind) {
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  archive_read_append_filter(a, kind == "tar.xz" ? ARCHIVE_FILTER_XZ : ARCHIVE_FILTER_GZIP);
  cnui::Status s = cnui::ok_status();
  if (archive_read_open_filename(a, archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    // The text may be null, and it belongs to the reader. It is copied into the status before
    // archive_read_free() below.
    const char* text = archive_error_string(a);
    s = cnui::err(std::string("tar entries() failed: ") + (text != nullptr ? text : ""));
  } else {
    s = cnui::unpack_tar_safely(a, fs::canonical(staging));
  }
  archive_read_free(a);
  return s;
}

// Every path under `dir` with its kind, mode and contents (or link text).
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders, and links are recorded as links. Relative
  // keys in a sorted map make two trees under different roots comparable with `==`.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // Decimal, so 0755 reads as 493 in a failure. For files the link count is recorded too, which
    // tells a hard link from a copy with the same bytes.
    std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) out[rel] = "link " + fs::read_symlink(e.path()).string();
    else if (S_ISDIR(st.st_mode)) out[rel] = "dir " + mode;
    else out[rel] = "file " + mode + " " + std::to_string(st.st_nlink) + " " + read_file(e.path());
  }
  return out;
}

// A runtime-like tree several times larger than the decoder's queue: folders, files of mixed sizes
// (one of them several buffers long), links and hard links.
std::vector<ArchiveItem> runtime_like_items() {
  std::vector<ArchiveItem> items;
  for (int d = 0; d < 12; ++d) {
    std::string folder = "lib/m" + std::to_string(d) + "/";
    items.push_back(dir(folder, d % 3 ? 0755 : 0700));
    for (int f = 0; f < 40; ++f) {
      // Spreads the sizes over 0 to 4999: file 0 is empty, file 1 has 977 bytes, file 6 has 5862 %
      // 5000 = 862. Sizes such as 977 also need padding to tar's 512-byte blocks.
      std::size_t size = static_cast<std::size_t>((d * 40 + f) * 977 % 5000);
      items.push_back(
          file(folder + "f" + std::to_string(f) + ".js", random_bytes(size, d * 100 + f), f % 5 ? 0644 : 0755));
    }
    items.push_back(symlink_to(folder + "index.js", "f0.js"));
    items.push_back(hardlink_to(folder + "copy.js", folder + "f1.js"));
  }
  // 3 MiB are twelve buffers of 256 KiB, so this one file is handed over in many pieces.
  items.push_back(file("bin/node", random_bytes(3u << 20, 99), 0755));
  items.push_back(symlink_to("bin/nodejs", "node"));
  return items;
}

// Holds the extractor, which decodes on a thread of its own, against unpack_on_one_thread() above.
// The kind comes from the test parameter and applies to both.
class ThreadedDecoding : public ArchiveTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // Unpacks `archive` both ways into fresh folders; both must give the same result and the same tree.
  void expect_same_as_one_thread(const fs::path& archive, const std::string& what) {
    SCOPED_TRACE(what);
    fs::path one = root_ / "one";
    fs::remove_all(staging_);
    fs::remove_all(one);
    fs::create_directories(staging_);
    fs::create_directories(one);
    auto threaded = extract_archive_safely(archive, staging_, GetParam());
    auto reference = unpack_on_one_thread(archive, one, GetParam());
    ASSERT_EQ(threaded.ok(), reference.ok()) << (threaded.ok() ? reference.error() : threaded.error());
    if (!threaded.ok()) {
      // Each error quotes its own folder, so both are brought to {S} before comparing.
      EXPECT_EQ(replace_all(threaded.error(), staging_.string(), "{S}"),
                replace_all(reference.error(), one.string(), "{S}"));
    }
    // Compared after a failure too: what was unpacked before the error has to be the same.
    EXPECT_EQ(tree_of(staging_), tree_of(one));
    fs::remove_all(one);
  }
};

TEST_P(ThreadedDecoding, GivesTheTreeAndTheErrorsOfOneThread) {
  auto archive = make(GetParam(), runtime_like_items(), "runtime");
  expect_same_as_one_thread(archive, "whole");
  const std::string bytes = read_file(archive);
  // Four buffers are 1 MiB. The random 3 MiB of `bin/node` do not compress, so the archive stays
  // well above that; a smaller one would hardly put the handing over of buffers to the test.
  ASSERT_GT(bytes.size(), 4u * kDecodedChunk);

  fs::path broken = root_ / "archives" / ("broken." + GetParam());
  // Shares of the file that are kept: 0.0 leaves an empty file, and of 4000000 bytes 0.0001 would
  // leave 400 and 0.999 would lose only the last 4000.
  for (double at : {0.0, 0.0001, 0.1, 0.5, 0.9, 0.999}) {
    write_file(broken, bytes.substr(0, static_cast<std::size_t>(bytes.size() * at)));
    expect_same_as_one_thread(broken, "cut at " + std::to_string(at));
  }
  for (double at : {0.002, 0.3, 0.7, 0.95}) {
    std::string flipped = bytes;
    // XOR with a non-zero value changes the byte whatever it was, and a share below 1 keeps the
    // index inside the file. Each round starts from a fresh copy, so only one byte is wrong at a
    // time.
    flipped[static_cast<std::size_t>(flipped.size() * at)] ^= 0x5a;
    write_file(broken, flipped);
    expect_same_as_one_thread(broken, "byte flipped at " + std::to_string(at));
  }
  write_file(broken, random_bytes(100000, 3));
  expect_same_as_one_thread(broken, "not compressed");
  auto other = make(GetParam() == "tar.xz" ? "tar.gz" : "tar.xz", {file("x")}, "other");
  expect_same_as_one_thread(other, "the other decoder's kind");
  auto not_tar = make(GetParam() == "tar.xz" ? "raw.xz" : "raw.gz", {file("x", random_bytes(50000, 4))}, "nottar");
  expect_same_as_one_thread(not_tar, "compressed, but not a tar");
}

TEST_P(ThreadedDecoding, AnEarlyRefusalStopsTheDecoderWithoutWaitingForTheRest) {
  // The refusal comes while most of the archive is still to be decoded; the call must return (a
  // decoder left waiting on a full queue would hang it) with the refusal itself.
  std::vector<ArchiveItem> items = {file("first.txt", "1"), file("../escape.txt")};
  // Eight files of 1 MiB that do not compress are 32 buffers still to come when the second entry
  // is refused.
  for (int i = 0; i < 8; ++i) items.push_back(file("after" + std::to_string(i) + ".bin", random_bytes(1u << 20, i)));
  auto archive = make(GetParam(), items, "early");
  auto r = extract_archive_safely(archive, staging_, GetParam());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "archive entry rejected: '..' component in ../escape.txt");
  EXPECT_EQ(names_in(staging_), (std::set<std::string>{"first.txt"}));
  expect_outside_untouched();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadedDecoding, ::testing::Values("tar.gz", "tar.xz"), [](const auto& info) {
  return info.param == "tar.gz" ? std::string("TarGz") : std::string("TarXz");
});

TEST_F(ArchiveTest, CorruptZipDataFailsOnTheEntryBeingWritten) {
  auto archive = make("zip", {file("first.txt", "1"), file("big.bin", random_bytes(200 * 1024, 9))});
  std::string bytes = read_file(archive);
  // `first.txt` is tiny, so the middle of the archive lies in the data of `big.bin`. The directory
  // at the end is intact: the zip opens, the first file is unpacked, and the damage shows only
  // while the second is read.
  bytes[bytes.size() / 2] ^= 0x55;
  write_file(archive, bytes);
  auto r = extract_archive_safely(archive, staging_, "zip");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(fill("write {S}/big.bin: "), 0), 0u) << r.error();
  EXPECT_EQ(read_file(staging_ / "first.txt"), "1");
  expect_outside_untouched();
}

TEST_F(ArchiveTest, OverlongNamesFailClearly) {
  // 300 bytes are more than the 255 that common Linux file systems allow in one name. Tar can
  // carry the name, so the failure comes from the system call, and its text ends the error.
  auto archive = make("tar.gz", {file(std::string(300, 'n'))});
  auto r = extract_archive_safely(archive, staging_, "tar.gz");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(fill("unpack {S}/nnn"), 0), 0u) << r.error();
  EXPECT_TRUE(r.error().ends_with(": File name too long")) << r.error();
  expect_outside_untouched();

  auto deep = make("tar.gz", {file(std::string(300, 'd') + "/x")}, "deep");
  auto d = extract_archive_safely(deep, staging_, "tar.gz");
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), fill("mkdir {S}/" + std::string(300, 'd') + ": File name too long"));
  expect_outside_untouched();
}

}  // namespace
