#include "module/message_list/processors/code_processor.h"

#include "manager/im_database_manager.h"
#include "module/message_list/processors/code_parser.h"
#include "res/theme_manager.h"
#include "utils/log.h"
#include "views/custom_dialog_view.h"

#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <stdexcept>

QString CodeMessageProcessor::cardLines(const QString& code) {
  const QStringList lines = code.split(QLatin1Char('\n'));
  return lines.mid(0, 2).join(QLatin1Char('\n'));
}

QString CodeMessageProcessor::codeOf(const QString& content,
                                     const std::string& extendInfo,
                                     bool* extensionIsJson) {
  if (extensionIsJson)
    *extensionIsJson = true;
  if (extendInfo.empty())
    return content;
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(extendInfo, nullptr, false);
  if (j.is_discarded()) {
    if (extensionIsJson)
      *extensionIsJson = false;
    return content;
  }
  if (j.is_object() && j.contains("Code") && !j["Code"].is_null()) {
    const auto& c = j["Code"];
    const std::string text = c.is_string() ? c.get<std::string>() : c.dump();
    if (!text.empty())
      return QString::fromStdString(text);
  }
  return content;
}

QCoro::Task<std::optional<QString>> CodeMessageProcessor::storedSourceCode(std::string msgid) {
  std::optional<ZVMessageModel> m = co_await IMDbManager::instance().queryMessageById(msgid);
  if (!m)
    co_return std::nullopt;
  bool json = true;
  const QString code = codeOf(QString::fromStdString(m->content.value_or(std::string())),
                              m->extendInfo.value_or(std::string()), &json);
  if (!json)
    throw std::runtime_error("code message " + msgid + ": extension data is not JSON");
  co_return code;
}

QCoro::Task<QString> CodeMessageProcessor::_getSourceCode(std::string msgid) {
  QCoro::Task<std::optional<QString>> read = storedSourceCode(std::move(msgid));
  const std::optional<QString> code = co_await std::move(read);
  co_return code.value_or(QString());
}

HighlightedCode CodeMessageProcessor::_getHightLightText(const QString& code) {
  CodeParser parser;
  return parser.parser(code);
}

QCoro::Task<void> CodeMessageProcessor::pcShowSourceCode(QWidget* context, std::string msgid) {
  QString code;
  try {
    code = co_await _getSourceCode(msgid);
  } catch (const std::exception& e) {
    Log::error(QStringLiteral("pcShowSourceCode: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  showCode(context, code);
}

void CodeMessageProcessor::showCode(QWidget* context, const QString& code) {
  if (code.isEmpty() || !context)
    return;
  const HighlightedCode text = _getHightLightText(code);
  CustomDialogViewUtils::showCustomDialogView(context, 80, _getSendCodePageView(text, context), 200,
                                              80, false, 200.0);
}

QWidget* CodeMessageProcessor::_getSendCodePageView(const HighlightedCode& text, QWidget* context) {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("codeDialog"));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setStyleSheet(QStringLiteral("#codeDialog{background:#EEEEEE;border-radius:8px}"));
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* header = new QWidget(panel);
  header->setFixedHeight(48);
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(12, 0, 12, 0);
  auto* close = new QPushButton(QStringLiteral("✕"), header);
  close->setObjectName(QStringLiteral("codeDialogClose"));
  close->setFlat(true);
  close->setFixedSize(24, 24);
  close->setStyleSheet(QStringLiteral("color:#EB524A;font-size:16px;border:none"));
  auto* title = new QLabel(QStringLiteral("查看代码"), header);
  title->setObjectName(QStringLiteral("codeDialogTitle"));
  QFont tf = title->font();
  tf.setPixelSize(18);
  title->setFont(tf);
  QPalette tp = title->palette();
  tp.setColor(QPalette::WindowText, ZVColors::getConvListTitleColor(context));
  title->setPalette(tp);
  title->setAlignment(Qt::AlignCenter);
  h->addWidget(close);
  h->addWidget(title, 1);
  h->addSpacing(24);  // keeps the title centred against the close icon
  v->addWidget(header);
  auto* code = new QTextEdit(panel);
  code->setObjectName(QStringLiteral("codeDialogText"));
  code->setReadOnly(true);
  code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  code->setFrameShape(QFrame::NoFrame);
  code->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  code->setStyleSheet(QStringLiteral("QTextEdit{background:#212121}"));
  code->setLineWrapMode(QTextEdit::WidgetWidth);
  code->document()->setDocumentMargin(12);
  CodeParser::write(text, code->document());
  v->addWidget(code, 1);
  QObject::connect(close, &QPushButton::clicked, panel, [panel] {
    if (auto* nav = platform::navigator::Navigator::of(panel))
      nav->pop();
  });
  return panel;
}
