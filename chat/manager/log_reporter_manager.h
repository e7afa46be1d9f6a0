// Feedback with the logs: the support archive is uploaded to the file service,
// its address mailed with the user's text, and posted as a chat message from
// the log robot to the support staff.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

class LogReporterManager {
 public:
  // The feedback item of the settings: archive, upload, mail, report, toasts.
  // True once the mail with the feedback went out.
  static QCoro::Task<bool> startUploadLogFile(QString feedback);
  // Builds the report message and sends it to the recipients (not awaited).
  static QCoro::Task<void> reportLog(QString address, QString feedback);
  // Posts the report request and logs the reply's error code.
  static QCoro::Task<void> sendReportMessage(QStringList recipients, QString text);

  static QString mailText(const QString& feedback);
  static QString reportText(const QString& address, const QString& feedback);
  static nlohmann::ordered_json reportRequest(const QStringList& recipients, const QString& text);

  // Deployment settings, each overridable from the environment:
  // the report endpoint ("ZORVI_LOG_REPORT_URL"; default: the IM service's
  // "/innerpackage/corp/message/send_http_message.belmo"),
  static QString reportEndpoint();
  static void setReportEndpoint(const QString& url);
  // the full JIDs of the recipients ("ZORVI_LOG_REPORT_RECIPIENTS", comma-separated),
  static QStringList recipients();
  static void setRecipients(const QStringList& jids);
  // the robot's sender domain ("ZORVI_LOG_ROBOT_DOMAIN"; default: the chat
  // service's user domain of the navigation configuration).
  static QString robotDomain();
  static void setRobotDomain(const QString& domain);
};
