// Runs one command for the benchmark and reports its wall time and memory:
//
//   measure OUT DIR -- COMMAND [ARG...]
//
// runs COMMAND in DIR with its standard output in OUT and prints one line,
// "SECONDS PEAK_RSS_KIB PEAK_ANON_KIB STATUS". The peak resident size is the
// kernel's own figure for the child; the peak of anonymous memory (heap and
// stack, RssAnon) is sampled from /proc while the command runs, every 20 us
// for the first 20 ms and every 200 us after, so a peak shorter than that may
// be missed. Linux only; a bench tool,
// not part of the program.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The value in KiB of a "Name:  123 kB" line of /proc/PID/status, or -1.
long StatusField(const std::string& status, const char* name) {
  std::size_t at = status.find(name);
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + std::strlen(name), nullptr, 10);
}

std::string ReadStatus(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  char text[4096];
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: measure OUT DIR -- COMMAND [ARG...]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::chdir(argv[2]) != 0) ::_exit(126);
    ::close(out);
    ::execv(argv[4], argv + 4);
    ::_exit(127);
  }
  long peak_anon = 0;
  int raw = 0;
  struct rusage usage {};
  for (;;) {
    pid_t done = ::wait4(pid, &raw, WNOHANG, &usage);
    if (done == pid) break;
    long anon = StatusField(ReadStatus(pid), "RssAnon:");
    if (anon > peak_anon) peak_anon = anon;
    // Closely at first, so that a short command is seen at least once.
    bool early = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20);
    std::this_thread::sleep_for(std::chrono::microseconds(early ? 20 : 200));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  std::printf("%.4f %ld %ld %d\n", seconds, usage.ru_maxrss, peak_anon, status);
  return 0;
}
