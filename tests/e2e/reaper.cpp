// Runs a command as a child subreaper: every process it leaves (WebKit's helpers, a session bus,
// a node child) is re-parented here and waited for. Once the command has ended, descendants get a
// grace period to end on their own; any still running after it are named on standard error as
// left behind, killed, and the exit status is 3. Otherwise the command's own status is returned.
// SIGTERM and SIGINT are passed on to the command's process group; so is the end of the process
// that started the reaper.
//
//   e2e_reaper GRACE_MS COMMAND [ARGS...]
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_forward = 0;
pid_t g_child = -1;

void forward(int sig) {
  g_forward = sig;
  if (g_child > 0) ::kill(-g_child, sig);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Proc {
  pid_t pid;
  char state;
  std::string cmdline;
};

// Our direct children as /proc sees them (orphans land here, being a subreaper).
std::vector<Proc> children() {
  std::vector<Proc> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(") ");
    if (close == std::string::npos) continue;
    char state = stat[close + 2];
    long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (ppid != self) continue;
    std::string cmd = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    out.push_back({static_cast<pid_t>(pid), state, cmd});
  }
  ::closedir(d);
  return out;
}

// Collects every ended child without blocking; true when none is left at all.
bool reap_all() {
  for (;;) {
    pid_t p = ::waitpid(-1, nullptr, WNOHANG);
    if (p > 0) continue;
    return p < 0 && errno == ECHILD;
  }
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: e2e_reaper GRACE_MS COMMAND [ARGS...]\n");
    return 2;
  }
  double grace = std::atof(argv[1]) / 1000.0;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("e2e_reaper: PR_SET_CHILD_SUBREAPER");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = forward;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // A test runner that is killed outright takes its sessions with it.
  pid_t runner = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != runner) ::raise(SIGTERM);
  g_child = ::fork();
  if (g_child > 0) ::setpgid(g_child, g_child);
  if (g_child < 0) {
    std::perror("e2e_reaper: fork");
    return 2;
  }
  if (g_child == 0) {
    ::setpgid(0, 0);  // a signal to us reaches the command's whole group
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "e2e_reaper: cannot run %s: %s\n", argv[2], std::strerror(errno));
    std::_Exit(127);
  }
  int status = 0;
  while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  double deadline = now() + grace;
  while (!reap_all() && now() < deadline) ::usleep(20000);
  std::vector<Proc> left = children();
  int running = 0;
  for (const Proc& p : left) {
    if (p.state == 'Z') continue;
    ++running;
    std::fprintf(stderr, "e2e_reaper: left behind: pid %d (%c) %s\n", p.pid, p.state, p.cmdline.c_str());
    ::kill(p.pid, SIGKILL);
  }
  // Their own descendants re-parent to us as they die: collect everything.
  double hard = now() + 10;
  while (!reap_all() && now() < hard) {
    for (const Proc& p : children())
      if (p.state != 'Z') ::kill(p.pid, SIGKILL);
    ::usleep(20000);
  }
  return running ? 3 : code;
}
