// hang_child --sandbox DIR --commands FIFO
// A program with a Qt event loop whose main thread hangs on command, for the hang monitor's
// tests. It stamps its loop the way Lumora does (InstallCrashLifecycleHook), runs a hang
// monitor over its own configuration with its dumps under DIR, and moves the runtime's clock
// by hand: while the main thread waits inside a hang, another thread moves the clock on in
// the monitor's 499 ms steps. Commands, one a line, are read on the main loop from the FIFO:
//   block socket|timer|posted first|second MS
//                 the main thread stays MS inside the function named first or second, called
//                 from the notifier that read the command, from a timer or from a task posted
//                 to the application the way the program posts its main-thread tasks
//   idle MS       the clock moves MS while the loop waits for events
//   filter on|off the monitor's same-stack filter
//   window show|hide   a window is shown and activated (the application becomes active) or
//                 hidden (on an X server the application becomes inactive; offscreen it stays)
//   quit
// It prints "READY <event dispatcher>" once the monitor runs, "LOG <clock ms> <line>" for each of
// the module's lines, "BLOCK <clock ms>" as a hang starts, "STATE <n>" for each application state
// change, "DONE <n>;" when the n-th command is done and "DUMPS <n>" at its end.
#include <fcntl.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/lumora_crash_report.h"
#include "base/threading/clock.h"
#include "block/hzq_block_monitor.h"
#include "block/hzq_block_report.h"
#include "sandbox/hzq_sandbox_manager.h"
#include "util/hzq_background_queue.h"
#include "util/hzq_log.h"

namespace {

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard<std::mutex> l(g_out);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

lumora::base::ManualClock* g_clock = nullptr;
// How often the main loop went to wait for events.
std::atomic<int> g_waits{0};
volatile int g_hangSteps = 0;

// Whether the main thread sleeps (state S in its stat line).
bool mainThreadAsleep() {
  std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

void advanceInSteps(int64_t ms) {
  for (int64_t t = 0; t < ms; t += 499)
    g_clock->Advance(499);
}

// The main thread waits here while another thread moves the clock on by `ms`.
void parkWhileTheClockRuns(int64_t ms) {
  say("BLOCK " + std::to_string(g_clock->NowMs()));
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread driver([&done, ms] {
    // Sampled stacks must find the main thread asleep in its wait, not on its way there.
    for (int i = 0; i < 5000 && !mainThreadAsleep(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    advanceInSteps(ms);
    done.set_value();
  });
  finished.wait();
  driver.join();
}

__attribute__((noinline)) void hangInFirstPlace(int64_t ms) {
  g_hangSteps = g_hangSteps + 1;
  parkWhileTheClockRuns(ms);
  g_hangSteps = g_hangSteps + 1;
}

__attribute__((noinline)) void hangInSecondPlace(int64_t ms) {
  g_hangSteps = g_hangSteps + 2;
  parkWhileTheClockRuns(ms);
  g_hangSteps = g_hangSteps + 2;
}

class Child {
 public:
  Child(QGuiApplication& app, HzqBlockMonitorManager& monitor, int fd)
      : app_(app), monitor_(monitor), fd_(fd), notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &app_, [this] { readCommands(); });
  }
  ~Child() {
    for (std::thread& t : drivers_)
      t.join();
  }

 private:
  void readCommands() {
    char buf[512];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0)
        quit();  // the test closed its end
      return;
    }
    pending_.append(buf, static_cast<size_t>(n));
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      run(line);
    }
  }

  void run(const std::string& line) {
    std::istringstream words(line);
    std::string verb, a, b;
    words >> verb;
    int index = ++commands_;
    auto done = [index] { say("DONE " + std::to_string(index) + ";"); };
    if (verb == "block") {
      int64_t ms = 0;
      words >> a >> b >> ms;
      auto hang = [b, ms, done] {
        if (b == "second")
          hangInSecondPlace(ms);
        else
          hangInFirstPlace(ms);
        done();
      };
      if (a == "timer")
        QTimer::singleShot(0, &app_, hang);
      else if (a == "posted")
        QMetaObject::invokeMethod(&app_, hang, Qt::QueuedConnection);
      else
        hang();
    } else if (verb == "idle") {
      int64_t ms = 0;
      words >> ms;
      int waits = g_waits.load();
      // Once the loop waits again after this command, the clock moves.
      drivers_.emplace_back([waits, ms, done] {
        for (int i = 0; i < 5000 && !(g_waits.load() > waits && mainThreadAsleep()); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        advanceInSteps(ms);
        done();
      });
    } else if (verb == "filter") {
      words >> a;
      monitor_.setNeedFilterRepeat(a != "off");
      done();
    } else if (verb == "window") {
      words >> a;
      if (a == "show") {
        if (!window_) {
          window_ = std::make_unique<QWindow>();
          window_->resize(64, 64);
        }
        window_->show();
        window_->requestActivate();
      } else if (window_) {
        window_->hide();
      }
      done();
    } else if (verb == "quit") {
      quit();
    } else {
      say("UNKNOWN " + line);
      done();
    }
  }

  void quit() {
    notifier_.setEnabled(false);
    // Stopped before the application's quit, whose life-cycle event would stop it later.
    monitor_.stop();
    app_.quit();
  }

  QGuiApplication& app_;
  HzqBlockMonitorManager& monitor_;
  int fd_;
  QSocketNotifier notifier_;
  std::string pending_;
  int commands_ = 0;
  std::vector<std::thread> drivers_;
  std::unique_ptr<QWindow> window_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string sandboxDir, commands;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--sandbox")
      sandboxDir = argv[i + 1];
    else if (a == "--commands")
      commands = argv[i + 1];
  }
  if (sandboxDir.empty() || commands.empty()) {
    std::fprintf(stderr, "usage: hang_child --sandbox DIR --commands FIFO\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  lumora::base::ManualClock clock(5000000);
  lumora::base::ScopedClock scoped(&clock);
  g_clock = &clock;
  hzq::setLogLevel(4);
  hzq::setLogSink(
      [](const std::string& line) { say("LOG " + std::to_string(g_clock->NowMs()) + " " + line); });

  // The loop's stamps and life-cycle events as the program installs them; then what this
  // program watches of them.
  lumora::app::InstallCrashLifecycleHook();
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   &app, [] { ++g_waits; });
  QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                   [](Qt::ApplicationState s) { say("STATE " + std::to_string(int(s))); });

  HzqBlockMonitorConfigManager config;
  HzqSandboxManager sandbox(sandboxDir);
  HzqBlockMonitorManager monitor(&config, &sandbox);
  monitor.setMonitor(true);
  monitor.start();
  if (!monitor.running()) {
    say("NOT RUNNING");
    return 1;
  }

  int fd = ::open(commands.c_str(), O_RDONLY);  // waits for the test to open its end
  if (fd < 0)
    return 1;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  int result = 0;
  {
    Child child(app, monitor, fd);
    say(std::string("READY ") + QAbstractEventDispatcher::instance()->metaObject()->className());
    result = app.exec();
  }
  ::close(fd);
  hzq::drainBackground();
  say("DUMPS " + std::to_string(monitor.dumpCount()));
  hzq::setLogSink(nullptr);
  return result;
}
