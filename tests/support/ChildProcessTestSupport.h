// A forked child process driven over two pipes, line by line: the tests of
// several processes on one file start their other processes with it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

namespace qlv::test {

// A forked child talking over two pipes; killed if the test ends early.
class TChild {
 public:
  template <class F>
  explicit TChild(F&& body) {
    if (::pipe(FToChild) != 0 || ::pipe(FToParent) != 0) return;
    FPid = ::fork();
    // Each side keeps only its own pipe ends, so a side that ends is seen
    // by the other instead of leaving it waiting.
    if (FPid != 0) {
      CloseEnd(FToChild[0]);
      CloseEnd(FToParent[1]);
      return;
    }
    CloseEnd(FToChild[1]);
    CloseEnd(FToParent[0]);
    int status = 90;
    try {
      status = body(*this);
    } catch (const std::exception& e) {
      // The parent sees only the status: the text says what went wrong.
      std::fprintf(stderr, "child process: %s\n", e.what());
      status = 91;
    } catch (...) {
      status = 91;
    }
    ::_exit(status);
  }
  ~TChild() {
    if (FPid > 0 && !FReaped) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    for (int fd : {FToChild[0], FToChild[1], FToParent[0], FToParent[1]})
      if (fd >= 0) ::close(fd);
  }
  bool Started() const { return FPid > 0; }
  // Child side.
  std::string Receive() { return ReadLine(FToChild[0]); }
  void Answer(const std::string& line) { WriteLine(FToParent[1], line); }
  // Parent side.
  void Send(const std::string& line) { WriteLine(FToChild[1], line); }
  std::string Reply() { return ReadLine(FToParent[0]); }
  // Ends the child at once, as a crash would; it gets no chance to let go
  // of anything.
  void Kill() {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FReaped = true;
  }
  // Freezes the child where it is, holding all it holds, until Continue.
  void Stop() {
    ::kill(FPid, SIGSTOP);
    int status = 0;
    ::waitpid(FPid, &status, WUNTRACED);
  }
  void Continue() { ::kill(FPid, SIGCONT); }
  int Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static void CloseEnd(int& fd) {
    ::close(fd);
    fd = -1;
  }
  static void WriteLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
  }
  static std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  pid_t FPid = -1;
  bool FReaped = false;
};

}  // namespace qlv::test
