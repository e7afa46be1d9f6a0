// A test peer running as its own process. The peer prints a line
// "PORT <number>" on standard output once it listens; everything it prints is
// kept, and it is stopped (SIGTERM, then SIGKILL) when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

class PeerProcess {
 public:
  struct Options {
    std::vector<std::string> argv;           // argv[0] is looked up on PATH
    std::map<std::string, std::string> env;  // added to the test's environment
    // Only a guard against a peer that never listens: a loaded machine under a sanitizer can
    // take many seconds to start an interpreter.
    std::chrono::milliseconds startTimeout{60000};
    bool waitForPort = true;  // false: do not wait for "PORT n"
  };

  // Starts the process and, unless told otherwise, waits for its "PORT n" line.
  // Throws std::runtime_error when it cannot start, exits early or stays silent.
  static std::unique_ptr<PeerProcess> start(Options options);
  static std::unique_ptr<PeerProcess> start(std::vector<std::string> argv);

  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Lines printed on standard output so far, including every byte already in the pipe: a line
  // the peer printed before it answered is there once its answer has arrived.
  std::vector<std::string> output() const;
  // Forgets the lines printed so far (output() starts empty again), so that a
  // long run that reads none of them keeps its memory flat.
  void forgetOutput();
  // Waits until a line containing `needle` was printed; false on time-out.
  bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout);
  // Stops the peer; returns its exit status as waitpid reports it (-1 if gone).
  int stop();
  bool running();

 private:
  PeerProcess() = default;
  void drain();
  // Reads what the pipe holds without waiting; true at its end. Called with mu_ held, so the
  // reader thread and output() never hold read bytes the other cannot see.
  bool readAvailableLocked() const;

  pid_t pid_ = -1;
  int port_ = 0;
  int outFd_ = -1;
  mutable std::mutex mu_;
  mutable std::vector<std::string> lines_;
  mutable std::string partial_;
  mutable bool ended_ = false;
  std::thread reader_;
  int status_ = -1;
};

}  // namespace peers
