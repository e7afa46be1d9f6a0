// The picture gallery of a conversation, opened from a picture in a text
// bubble: every picture of the conversation's stored messages, oldest first,
// the clicked one current, shown in the photo viewer window.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <vector>

class MessageGallery {
 public:
  struct Entries {
    QStringList photos;
    int currentIndex = 0;
    double width = 150, height = 150;  // the current picture's size
  };
  // The gallery of `rows` (newest first, each with "type", "content" and
  // "backup_info") for a click on `picture` (or its local copy `localPath`).
  static Entries entries(const std::vector<QVariantMap>& rows,
                         const QString& picture,
                         const QString& localPath);
  // Opens the viewer window; nothing for an empty conversation or picture.
  static QCoro::Task<void> open(QString conversationId,
                                QString picture,
                                QString localPath,
                                double width,
                                double height);
};
