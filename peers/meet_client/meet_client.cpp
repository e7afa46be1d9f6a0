// meet_client --serve NAME | --connect NAME  --commands FIFO  [--key KEY --iv IV | --settings FILE]
// Without a key it reads "meet_ipc_key" and "meet_ipc_iv" from Lumora's settings file (FILE, else
// where Lumora keeps it).
// A meeting client for tests. It serves the pipe name (and talks to every platform that
// connects) or connects to it, with the channels' default shared texts or the KEY and IV
// given, then reads commands, one a line, from the FIFO:
//   send TYPE BODY   a request of that message type whose body is the rest of the line
//   quit
// and prints, one a line: "LISTEN <code>", "CONNECTED", "ACCEPTED", "DISCONNECTED",
// "REPLY <type> <seq> <request seq> <text>" and "NOREPLY <type>".
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/ipc/ipc_channel.h"
#include "base/threading/looper.h"
#include "platform/userdefaults/user_defaults.h"

namespace {

using lumora::base::ipc::IPCClientChannel;
using lumora::base::ipc::IPCMessage;
using lumora::base::ipc::IPCServerChannel;

std::mutex g_out_mutex;
void Say(const std::string& line) {
  std::lock_guard<std::mutex> g(g_out_mutex);
  std::cout << line << std::endl;
}

class Client : public IPCClientChannel::Delegate, public IPCServerChannel::Delegate {
 public:
  explicit Client(std::shared_ptr<lumora::base::Looper> looper) : looper_(std::move(looper)) {}
  void OnIPCChannelConnected(IPCClientChannel*) override { Say("CONNECTED"); }
  void OnIPCMessageReceived(IPCClientChannel*, std::shared_ptr<IPCMessage> m) override {
    Say("MESSAGE " + std::to_string(m->message_type()) + " " + m->ReadString());
  }
  void OnIPCChannelDisconnected(IPCClientChannel*) override { Say("DISCONNECTED"); }
  void OnIPCNewConnection(std::shared_ptr<IPCClientChannel> channel) override {
    channel->SetDelegate(this);
    std::lock_guard<std::mutex> g(mutex_);
    channels_.push_back(channel);
    Say("ACCEPTED");
  }
  void OnIPCChannelListen(int result) override { Say("LISTEN " + std::to_string(result)); }

  void Add(std::shared_ptr<IPCClientChannel> channel) {
    std::lock_guard<std::mutex> g(mutex_);
    channels_.push_back(std::move(channel));
  }
  void Send(uint32_t type, const std::string& body) {
    std::vector<std::shared_ptr<IPCClientChannel>> targets;
    {
      std::lock_guard<std::mutex> g(mutex_);
      targets = channels_;
    }
    for (auto& c : targets) {
      auto r = std::make_unique<IPCMessage::Request>();
      r->message_type = type;
      std::shared_ptr<IPCMessage> m = lumora::base::ipc::CreateIPCMessage(std::move(r));
      m->WriteString(body);
      uint32_t seq = m->message_seq();
      c->Send(
          m,
          [type, seq](IPCMessage*, std::shared_ptr<IPCMessage> reply) {
            if (!reply) {
              Say("NOREPLY " + std::to_string(type));
              return;
            }
            Say("REPLY " + std::to_string(reply->message_type()) + " " +
                std::to_string(reply->message_seq()) + " " + std::to_string(seq) + " " +
                reply->ReadString());
          },
          looper_);
    }
  }

 private:
  std::shared_ptr<lumora::base::Looper> looper_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<IPCClientChannel>> channels_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  std::string name;
  std::string commands;
  std::string key;
  std::string iv;
  std::string settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--serve" || a == "--connect") {
      mode = a;
      name = argv[i + 1];
    } else if (a == "--commands") {
      commands = argv[i + 1];
    } else if (a == "--key") {
      key = argv[i + 1];
    } else if (a == "--iv") {
      iv = argv[i + 1];
    } else if (a == "--settings") {
      settings = argv[i + 1];
    }
  }
  if (key.empty() && iv.empty()) {
    // As the meeting client does: the key and IV Lumora keeps in its settings file.
    platform::userdefaults::UserDefaults defaults(
        settings.empty() ? platform::userdefaults::settingsPath("lumora", "LUMORA_SETTINGS")
                         : settings);
    defaults.load();
    key = defaults.stringValue("meet_ipc_key");
    iv = defaults.stringValue("meet_ipc_iv");
  }
  const bool keyed = lumora::base::ipc::SetIPCChannelKey(key, iv);
  if (!commands.empty() && !keyed) {
    // Open (and close) the command FIFO first: its writer waits for a reader to open it.
    std::ifstream(commands).close();
  }
  if (mode.empty() || name.empty() || commands.empty() || !keyed) {
    std::cerr << "usage: meet_client --serve NAME | --connect NAME --commands FIFO"
                 " [--key KEY32 --iv IV16 | --settings FILE]\n";
    return 2;
  }
  auto io = lumora::base::CreateLooper();
  auto callbacks = lumora::base::CreateLooper();
  Client client(callbacks);
  std::shared_ptr<IPCServerChannel> server;
  std::shared_ptr<IPCClientChannel> channel;
  if (mode == "--serve") {
    auto r = std::make_unique<IPCServerChannel::Request>();
    r->name = name;
    server = lumora::base::ipc::CreateIPCServerChannel(std::move(r), io, &client, callbacks);
    server->StartListen();
  } else {
    auto r = std::make_unique<IPCClientChannel::Request>();
    r->name = name;
    channel = lumora::base::ipc::CreateIPCClientChannel(std::move(r), io, callbacks);
    channel->SetDelegate(&client);
    client.Add(channel);
    channel->Connect();
  }
  std::ifstream in(commands);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb;
    uint32_t type = 0;
    words >> verb >> type;
    std::string body;
    std::getline(words, body);
    if (!body.empty() && body[0] == ' ')
      body.erase(0, 1);
    if (verb == "quit")
      break;
    if (verb == "send")
      client.Send(type, body);
  }
  if (server)
    server->StopListen();
  if (channel)
    channel->DisConnect();
  callbacks->Join();
  io->Join();
  return 0;
}
