/*
 * Runs the program in a forked child whose output may go to a pseudo-terminal, and collects what
 * arrives there. The parent reads the master side until the child's side is closed, then fetches
 * the exit status and the redirected standard output.
 */
#include "support/terminal_run.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/host.h"

namespace tavorin::test {

namespace fs = std::filesystem;

TerminalRun RunOnTerminal(const fs::path& dir, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, Streams streams) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, "no terminal", ""};
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios mode{};
  tcgetattr(slave, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &mode);
  const fs::path out = dir.parent_path() / ("terminal-" + std::to_string(getpid()) + ".out");

  // putenv keeps the pointer it is given and wants writable text, so the child uses this copy.
  std::vector<std::string> settings = env;
  std::vector<char*> argv{const_cast<char*>(TAVORIN_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(streams.out_on_terminal ? slave : file, 1);
    dup2(streams.err_on_terminal ? slave : null, 2);
    close(master);
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("TAVORIN_CHARSET");
    unsetenv("TAVORIN_LANG");
    for (std::string& setting : settings) putenv(setting.data());
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // process.
    _exit(127);
  }
  // While this copy stays open, the read below would not end after the program has gone.
  close(slave);
  // Read before waiting: a program that fills the terminal's buffer blocks until somebody reads.
  std::string seen;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n > 0) seen.append(chunk, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO: the program has closed the terminal
  }
  close(master);
  int raw = 0;
  waitpid(child, &raw, 0);
  // The child creates the file even when standard output goes to the terminal, so there is one to
  // read.
  Bytes written = ReadFile(out);
  fs::remove(out);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, seen, std::string(written.begin(), written.end())};
}

}  // namespace tavorin::test

#endif  // !_WIN32
