#include "page/mine_qrcode_card_page/mine_qrcode_card_page.h"

#include "page/account_common/account_page_support.h"
#include "routers_config/route_config.h"

#include "generated/l10n.h"

#include <qrcodegen.hpp>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using platform::pages::Action;
using QcState = MineQrcodeCardState;

namespace {

// The code, as large as the card's width allows.
class QcCode : public QWidget {
 public:
  explicit QcCode(QWidget* parent) : QWidget(parent) {
    setMinimumSize(120, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  void setJid(const QString& jid) {
    jid_ = jid;
    setProperty("text", QString::fromLatin1(MineQrcodeCardPage::kPrefix) + jid);
    updateGeometry();
    update();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return w; }
  QSize sizeHint() const override { return {300, 300}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const int side = std::min(width(), height());
    const QImage img = MineQrcodeCardPage::render(jid_, side);
    if (img.isNull())
      return;
    QPainter p(this);
    p.drawImage(QPoint((width() - side) / 2, 0), img);
  }

 private:
  QString jid_;
};

class QcView : public platform::pages::View<QcState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("mineQrcodeCardPage"));
    QVBoxLayout* column =
        account_ui::scaffold(this, S::current().qr_code_business_card(), QColor(0xEEEEEE));
    column->setContentsMargins(40, 100, 40, 40);
    QWidget* body = column->parentWidget();
    auto* card = new QWidget(body);
    card->setObjectName(QStringLiteral("qrcodeCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("#qrcodeCard{background:white;border-radius:6px}"));
    auto* cl = new QVBoxLayout(card);
    cl->setContentsMargins(20, 20, 20, 20);
    cl->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(25);
    avatar_ = new account_ui::AccountAvatar(60, 10, card);
    avatar_->setObjectName(QStringLiteral("qrcodeAvatar"));
    row->addWidget(avatar_);
    name_ = new QLabel(card);
    name_->setObjectName(QStringLiteral("qrcodeName"));
    name_->setStyleSheet(QStringLiteral("font-size:18px"));
    row->addWidget(name_, 1);
    cl->addLayout(row);
    cl->addSpacing(20);
    code_ = new QcCode(card);
    code_->setObjectName(QStringLiteral("qrcodeImage"));
    cl->addWidget(code_);
    column->addWidget(card);
    column->addStretch(1);
  }
  void render(const QcState& s) override {
    avatar_->setUrl(s.headUrl);
    name_->setText(s.name);
    code_->setJid(s.xmppId);
  }

 private:
  account_ui::AccountAvatar* avatar_ = nullptr;
  QLabel* name_ = nullptr;
  QcCode* code_ = nullptr;
};

}  // namespace

std::optional<std::vector<std::vector<bool>>> MineQrcodeCardPage::modules(const QString& xmppId) {
  const QByteArray text = (QString::fromLatin1(kPrefix) + xmppId).toUtf8();
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  try {
    const std::vector<qrcodegen::QrSegment> segs{qrcodegen::QrSegment::makeBytes(bytes)};
    const qrcodegen::QrCode qr =
        qrcodegen::QrCode::encodeSegments(segs, qrcodegen::QrCode::Ecc::LOW, 3, 3, -1, false);
    std::vector<std::vector<bool>> out(qr.getSize(), std::vector<bool>(qr.getSize()));
    for (int y = 0; y < qr.getSize(); ++y)
      for (int x = 0; x < qr.getSize(); ++x)
        out[y][x] = qr.getModule(x, y);
    return out;
  } catch (const qrcodegen::data_too_long&) {
    // Too long for a version-3 code: the area stays empty.
    return std::nullopt;
  }
}

QImage MineQrcodeCardPage::render(const QString& xmppId, int side) {
  const auto m = modules(xmppId);
  if (!m || side <= 2 * kQuietZone)
    return QImage();
  QImage img(side, side, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  const double cell = double(side - 2 * kQuietZone) / m->size();
  for (std::size_t y = 0; y < m->size(); ++y)
    for (std::size_t x = 0; x < m->size(); ++x)
      if ((*m)[y][x])
        p.drawRect(QRectF(kQuietZone + x * cell, kQuietZone + y * cell, cell + 0.5, cell + 0.5));
  return img;
}

std::shared_ptr<platform::pages::Page<QcState>> MineQrcodeCardPage::create() {
  auto page = std::make_shared<platform::pages::Page<QcState>>();
  page->initState = [](const QVariantMap& args) {
    QcState s;
    s.headUrl = args.value(QStringLiteral("headUrl")).toString();
    s.name = args.value(QStringLiteral("name")).toString();
    s.xmppId = args.value(QStringLiteral("xmppId")).toString();
    return s;
  };
  page->reducers.on(MineQrcodeCardAction::action,
                    [](const QcState& s, const Action&) { return s.clone(); });
  page->effects.on(MineQrcodeCardAction::action, [](const Action&, const auto&) {});
  page->view = platform::pages::viewOf<QcState, QcView>();
  return page;
}

void registerMineQrcodeCardPage() {
  RouteConfig::attach(QString::fromLatin1(MineQrcodeCardPage::kRoute),
                      MineQrcodeCardPage::create());
}
