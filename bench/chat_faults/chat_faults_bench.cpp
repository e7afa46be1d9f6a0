// The long delivery campaign as a driver: bench_chat_faults [--seed N]
// [--sends N] [--faults N]. Prints the campaign's counts one a line, then the
// problems it found; exits 1 when any check failed.
#include "testing/delivery_campaign.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <string>

#include "suite_test_path.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing_support::CampaignPlan plan;
  plan.seed = 93;
  plan.sendsEachWay = 1000;
  plan.faultsOfEachKind = 50;
  plan.name = "bench-chat-faults";
  plan.clientBin = QString(SUITE_BINARY_DIR) + "/bin/zorvi";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (k == "--seed")
      plan.seed = std::uint32_t(v);
    else if (k == "--sends")
      plan.sendsEachWay = v;
    else if (k == "--faults")
      plan.faultsOfEachKind = v;
    else {
      std::cerr << "usage: bench_chat_faults [--seed N] [--sends N] [--faults N]\n";
      return 2;
    }
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::cerr << "bench_chat_faults needs an X server (xvfb-run)\n";
    return 2;
  }
  testing_support::DeliveryCampaign campaign(plan);
  const testing_support::CampaignFigures f = campaign.run();
  const auto line = [](const char* name, double v) { std::cout << name << " " << v << "\n"; };
  line("seed", plan.seed);
  line("sends_each_way", plan.sendsEachWay);
  line("faults_of_each_kind", plan.faultsOfEachKind);
  for (const auto& [kind, n] : f.faults)
    std::cout << "faults_" << kind << " " << n << "\n";
  line("sent", f.sent);
  line("acknowledged", f.acknowledged);
  line("failed_resendable", f.failedResendable);
  line("stuck", f.stuck);
  line("missing", f.missing);
  line("stored_twice", f.storedTwice);
  line("acknowledged_unknown", f.ackedUnknown);
  line("server_doubles", f.serverDoubles);
  line("wire_repeats", f.wireRepeats);
  line("delivered", f.delivered);
  line("stored", f.stored);
  line("lost_with_connection", f.lostWithConnection);
  line("lost_otherwise", f.lostOtherwise);
  line("misplaced", f.misplaced);
  line("unread_wrong", f.unreadWrong);
  line("integrity_checks", f.integrityChecks);
  line("integrity_failures", f.integrityFailures);
  line("key_failures", f.keyFailures);
  line("seconds", f.seconds);
  for (const auto& [kind, t] : f.secondsOf)
    std::cout << "seconds_" << kind << " " << t << "\n";
  for (const auto& p : f.problems)
    std::cout << "problem " << p << "\n";
  std::cout.flush();
  return f.problems.empty() ? 0 : 1;
}
