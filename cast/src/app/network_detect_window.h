// The network-detection window (700 x 500): its start button asks the main cast controller for
// a detection ("NETWORK_BUTTON_CLICKED"), the controller's progress and result come back here;
// the result panel shows the summary, one row per server, and exports the report as text. A
// detection that reports nothing for "NetworkDetectStallMs" (default 15000, restarted by each
// progress report) ends with the failed summary of the servers reported so far.
#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

#include "dkw/base_adapter.h"

class QVBoxLayout;

namespace lumora::base {
class Timer;
}

namespace lumora::app {

class DKWWindow;
class VKMulStatusHoverButton;

class IpListTableCellView : public QWidget {
  Q_OBJECT

 public:
  IpListTableCellView(const QString& address,
                      const QString& name,
                      const QString& state,
                      QWidget* parent);
  QLabel* textLabel() const { return text_; }
  QLabel* stateLabel() const { return state_; }

 private:
  QLabel* text_;
  QLabel* state_;
};

class NetworkDetectViewCloud : public QWidget {
  Q_OBJECT

 public:
  explicit NetworkDetectViewCloud(QWidget* parent = nullptr);
  void setLoadingState(bool loading);
  void reloadData();

  QStringList ipUrlList, ipDescriptionList, ipStateList;
  std::vector<int> ipSuccessNumber;

  QWidget* networkDetectView() const { return start_; }
  QWidget* detectResultView() const { return result_; }
  QLabel* welcomeLabel() const { return welcome_; }
  QLabel* helpLabel() const { return help_; }
  VKMulStatusHoverButton* confirmBtn() const { return confirm_; }
  QLabel* advLoadingView() const { return spinner_; }
  QLabel* mainResult() const { return main_result_; }
  QLabel* subResult() const { return sub_result_; }
  QString resultIconName() const { return icon_name_; }
  void setResultIcon(const QString& name);
  VKMulStatusHoverButton* resultExportBtn() const { return export_; }
  VKMulStatusHoverButton* reDetectBtn() const { return redetect_; }
  const std::vector<IpListTableCellView*>& rows() const { return rows_; }

 private:
  QWidget* start_;
  QWidget* result_;
  QLabel* welcome_;
  QLabel* help_;
  VKMulStatusHoverButton* confirm_;
  QLabel* spinner_ = nullptr;
  QLabel* result_icon_;
  QString icon_name_;
  QLabel* main_result_;
  QLabel* sub_result_;
  VKMulStatusHoverButton* export_;
  VKMulStatusHoverButton* redetect_;
  QVBoxLayout* list_layout_;
  std::vector<IpListTableCellView*> rows_;
};

class NetworkDetectViewController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultStallMs = 15000;
  NetworkDetectViewController(QWidget* host, int stall_ms);
  ~NetworkDetectViewController() override;

  void networkConfirmButtonClick();
  void OnNetworkStateUpdate(const QString& text, int current, int total);
  void OnNetworkDetectFinished(const std::vector<baseadapter::IpPingTask>& tasks,
                               int times,
                               int timeout);
  void resultExportButtonClicked();
  // The report of the last result, as it is written.
  QString reportText() const;
  static QString getNowTimeString();

  NetworkDetectViewCloud* networkDetectView() const { return view_; }

 private:
  NetworkDetectViewCloud* view_;
  bool all_succeeded_ = true;
  bool all_failed_ = true;
  int timeout_value_ = 0;
  int ping_time_ = 0;
  int stall_ms_;
  // The servers the progress named so far (for the stalled detection's summary).
  std::vector<baseadapter::IpPingTask> reported_;
  bool detecting_ = false;
  std::shared_ptr<base::Timer> stall_;
};

class NetworkDetectWindowController {
 public:
  // `stall_ms` below 1 reads "NetworkDetectStallMs" from the settings (default 15000).
  explicit NetworkDetectWindowController(int stall_ms = 0);
  ~NetworkDetectWindowController();
  void showWindow();
  void OnNetworkDetectFinished(std::vector<baseadapter::IpPingTask> tasks, int times, int timeout);
  void OnNetworkStateUpdate(const std::string& text, int current, int total);
  DKWWindow* dkwWindow() const { return window_; }
  NetworkDetectViewController* networkDetectViewController() const { return controller_.get(); }

 private:
  DKWWindow* window_;
  std::unique_ptr<NetworkDetectViewController> controller_;
};

}  // namespace lumora::app
