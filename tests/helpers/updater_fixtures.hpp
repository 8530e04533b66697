#pragma once
// Fixtures of the self-updater tests: minisign key pairs made by the real `minisign` tool, release
// archives (good and hostile) and an install folder holding an "old" program.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "install_fixtures.hpp"
#include "updater/minisign.hpp"

namespace cnui::test {

namespace fs = std::filesystem;
using test::read_file;
using test::run_shell;
using test::shell_quote;
using test::write_file;

inline std::string base64(std::string_view bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// A key pair generated without a password by the minisign tool.
class MinisignKey {
 public:
  explicit MinisignKey(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    int rc = run_shell("minisign -G -W -p " + shell_quote(pub().string()) + " -s " + shell_quote(sec().string()) +
                       " >/dev/null 2>&1 </dev/null");
    if (rc != 0) throw std::runtime_error("minisign -G failed (is the minisign package installed?)");
  }
  fs::path pub() const { return dir_ / "key.pub"; }
  fs::path sec() const { return dir_ / "key.sec"; }
  std::string pub_text() const { return read_file(pub()); }
  std::string pub_base64() const { return base64(pub_text()); }

  // The signature file's text; `legacy` makes an "Ed" signature over the bytes themselves. By
  // default it is signed as release 0.9.0 of linux-x86_64, the version the tests' updates offer.
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& trusted = "corvantis_node_ui 0.9.0 linux-x86_64") const {
    fs::path out = dir_ / ("sig-" + std::to_string(counter_++) + ".minisig");
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(sec().string()) + " -m " +
                      shell_quote(file.string()) + " -x " + shell_quote(out.string()) + " -t " + shell_quote(trusted) +
                      " >/dev/null 2>&1 </dev/null";
    if (run_shell(cmd) != 0) throw std::runtime_error("minisign -S failed");
    return read_file(out);
  }

 private:
  fs::path dir_;
  mutable int counter_ = 0;
};

// The signature file's lines, to be edited by a test.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}
inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// A program that prints `word` and exits, padded with `pad` random bytes after its exit so that
// downloads and copies take a measurable time.
inline std::string program_text(const std::string& word, std::size_t pad, unsigned seed = 7) {
  std::string s = "#!/bin/sh\necho " + word + "\nexit 0\n";
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < pad; ++i) s += static_cast<char>('a' + rng() % 26);
  return s;
}

// Writes tar.gz archives with Python's tarfile, which can store any entry kind and name.
// `entries`: a Python list of (name, kind, payload) with kind "file", "dir", "symlink", "hardlink".
inline void make_tar_gz(const fs::path& out, const std::string& python_entries) {
  fs::path script = out.string() + ".py";
  write_file(script,
             "import io, sys, tarfile\n"
             "entries = " +
                 python_entries +
                 "\n"
                 "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
                 "    for name, kind, payload in entries:\n"
                 "        i = tarfile.TarInfo(name)\n"
                 "        if kind == 'file':\n"
                 "            data = payload.encode() if isinstance(payload, str) else payload\n"
                 "            i.size = len(data); i.mode = 0o755\n"
                 "            t.addfile(i, io.BytesIO(data))\n"
                 "        else:\n"
                 "            i.type = {'dir': tarfile.DIRTYPE, 'symlink': tarfile.SYMTYPE, 'hardlink': "
                 "tarfile.LNKTYPE}[kind]\n"
                 "            i.linkname = payload; i.mode = 0o755\n"
                 "            t.addfile(i)\n");
  if (run_shell("python3 " + shell_quote(script.string()) + " " + shell_quote(out.string())) != 0)
    throw std::runtime_error("cannot write the archive " + out.string());
  fs::remove(script);
}

// Every name in a folder.
inline std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.insert(it->path().filename());
  return names;
}

// The program's standard output when run, or "" when it does not run to a clean exit.
inline std::string run_program(const fs::path& p) {
  FILE* f = ::popen((shell_quote(p.string()) + " 2>/dev/null").c_str(), "r");
  if (!f) return {};
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  int st = ::pclose(f);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? out : std::string();
}

// An update manifest offering `version`, by default for this platform.
inline std::string manifest(const std::string& version,
                            const std::string& platforms_json =
                                R"({"linux-x86_64": {"url": "http://127.0.0.1:1/a.tar.gz", "signature": "c2ln"}})") {
  return R"({"version": ")" + version + R"(", "notes": "Fixes.", "pub_date": "2026-12-01T12:00:00Z", "platforms": )" +
         platforms_json + "}";
}

}  // namespace cnui::test
