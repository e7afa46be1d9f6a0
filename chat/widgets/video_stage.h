// The view of a video controller: a progress circle until the video is
// initialised, then the picture at its own aspect ratio, centred, with the
// play mark ("video_play", 48 x 48) in the middle while it is not playing.
// A tap plays a paused video or pauses a playing one.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class VideoController;

class VideoStage : public QWidget {
 public:
  explicit VideoStage(int progressStroke, QWidget* parent = nullptr);
  void setController(std::shared_ptr<VideoController> controller);
  // After every tap's play or pause.
  std::function<void()> onToggled;
  // The picture's rectangle in the view (empty before the first frame).
  QRect pictureRect() const;
  bool showsPlayMark() const;
  bool showsProgress() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  std::shared_ptr<VideoController> controller_;
  QPointer<QWidget> playMark_;
  int stroke_;
  int spinTimer_ = 0;
  int spin_ = 0;
  void refresh();
};
