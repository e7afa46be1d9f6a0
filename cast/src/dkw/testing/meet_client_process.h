// The stand-in meeting client (peers/meet_client) in a process of its own, told what to send
// through a FIFO; its lines are kept. Tests that use it define DKW_MEET_CLIENT as the
// program's path.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/ipc/ipc_channel.h"
#include "peers/harness/peer_process.h"

namespace lumora::testing {

class MeetClientProcess {
 public:
  // `mode` is "--serve" or "--connect"; `extra` more arguments (a key and IV, or a settings
  // file); without them the client holds this process's key and IV.
  MeetClientProcess(const std::string& runtime_dir,
                    const std::string& mode,
                    const std::string& name,
                    const std::vector<std::string>& extra = {})
      : fifo_(runtime_dir + "/commands-" + name + mode) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that quit has closed its end
    ::mkfifo(fifo_.c_str(), 0600);
    peers::PeerProcess::Options o;
    o.argv = {DKW_MEET_CLIENT, mode, name, "--commands", fifo_};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    if (extra.empty()) {
      const auto [key, iv] = base::ipc::IPCChannelKey();
      o.argv.insert(o.argv.end(), {"--key", key, "--iv", iv});
    }
    o.env["XDG_RUNTIME_DIR"] = runtime_dir;
    o.waitForPort = false;
    process_ = peers::PeerProcess::start(o);
    commands_.open(fifo_);  // the client opens its end at start
  }
  ~MeetClientProcess() {
    if (!quit_)
      Command("quit");
    commands_.close();
    process_->stop();
    ::unlink(fifo_.c_str());
  }
  MeetClientProcess(const MeetClientProcess&) = delete;
  MeetClientProcess& operator=(const MeetClientProcess&) = delete;

  void Command(const std::string& line) {
    quit_ = quit_ || line == "quit";
    commands_ << line << std::endl;
  }
  bool Saw(const std::string& needle) {
    return process_->waitForOutput(needle, std::chrono::seconds(20));
  }
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : process_->output())
      n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : process_->output())
      if (l.rfind(prefix, 0) == 0)
        out.push_back(l);
    return out;
  }

 private:
  std::string fifo_;
  std::unique_ptr<peers::PeerProcess> process_;
  std::ofstream commands_;
  bool quit_ = false;
};

}  // namespace lumora::testing
