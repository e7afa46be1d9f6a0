#include "page/conversation_record_page/conversation_record_page.h"

#include "generated/l10n.h"
#include "module/message_list/processors/message_menu_popup.h"
#include "page/conversation_record_page/conversation_record_view.h"
#include "page_pc/home_page_pc/home_page_pc_action.h"
#include "res/theme_manager.h"
#include "routers_config/route_config.h"

#include "platform/async/spawn.h"
#include "platform/navigator/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using platform::pages::Action;
using platform::pages::makeAction;
using CrState = ConversationRecordState;
using CrCtx = platform::pages::Context<ConversationRecordState>;
namespace CrA = ConversationRecordAction;

const RecordActionNames kConversationRecordNames{CrA::setAllResults, CrA::setPhotoResults,
                                                 CrA::setFileResults, CrA::setLinkResults,
                                                 CrA::setShowContextResults};

Action ConversationRecordActionCreator::setInitData(QVariantMap map) {
  return makeAction(CrA::setInitData, std::move(map));
}
Action ConversationRecordActionCreator::keywordChanged(QString text) {
  return makeAction(CrA::keywordChanged, std::move(text));
}
Action ConversationRecordActionCreator::showContextContainerWithResult(RecordRow row) {
  return makeAction(CrA::showContextContainerWithResult, std::move(row));
}
Action ConversationRecordActionCreator::setShowContextResults(RecordRows rows) {
  return makeAction(CrA::setShowContextResults, std::move(rows));
}
Action ConversationRecordActionCreator::setFileResults(RecordRows rows) {
  return makeAction(CrA::setFileResults, std::move(rows));
}
Action ConversationRecordActionCreator::setPhotoResults(PhotoGroups groups) {
  return makeAction(CrA::setPhotoResults, std::move(groups));
}
Action ConversationRecordActionCreator::refreshConversationData(QVariantMap map) {
  return makeAction(CrA::refreshConversationData, std::move(map));
}
Action ConversationRecordActionCreator::resetAllConversationRecords() {
  return makeAction(CrA::resetAllConversationRecords);
}
Action ConversationRecordActionCreator::showConversationRecordView() {
  return makeAction(CrA::showConversationRecordView);
}

RecordHost conversationRecordHost(const CrCtx& ctx) {
  RecordHost host;
  host.globals = &conversationRecordGlobals();
  host.names = &kConversationRecordNames;
  host.query = [ctx] {
    const CrState s = ctx.state();
    RecordQuery q;
    q.convId = s.tabs.convId;
    q.keyword = s.tabs.keyword.toStdString();
    return q;
  };
  host.tabs = [ctx] { return ctx.state().tabs; };
  host.dispatch = [ctx](const Action& a) { ctx.dispatch(a); };
  host.alive = [ctx] { return ctx.isAlive(); };
  return host;
}

namespace {

void crApplyInit(RecordTabsState& t, const QVariantMap& m) {
  t.convId = m.value(QStringLiteral("convId")).toString().toStdString();
  t.chatType = m.value(QStringLiteral("chatType")).toLongLong();
  t.chatName = m.value(QStringLiteral("chatName")).toString();
}

template <class T>
platform::pages::ReducerTable<CrState>::Reducer crSet(T RecordTabsState::*field) {
  return [field](const CrState& s, const Action& a) {
    CrState n = s.clone();
    n.tabs.*field = a.as<T>();
    return n;
  };
}

class ConversationRecordView : public platform::pages::View<CrState> {
 public:
  void build() override {
    setObjectName(QStringLiteral("conversationRecord"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new QWidget(this);
    header->setFixedHeight(44);
    auto* hr = new QHBoxLayout(header);
    hr->setContentsMargins(8, 0, 8, 0);
    auto* close = new QPushButton(QStringLiteral("✕"), header);
    close->setObjectName(QStringLiteral("recordClose"));
    close->setFixedSize(24, 24);
    close->setFlat(true);
    close->setStyleSheet(QStringLiteral("color:#F04134;font-size:13px;border:none"));
    hr->addWidget(close);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("recordTitle"));
    title_->setAlignment(Qt::AlignCenter);
    hr->addWidget(title_, 1);
    hr->addSpacing(24);
    col->addWidget(header);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("recordSearch"));
    search_->setPlaceholderText(QStringLiteral("🔍 ") + S::current().search());
    search_->setFixedHeight(36);
    col->addWidget(search_);
    tabs_ = new RecordTabsWidget(false, this);
    col->addWidget(tabs_, 1);

    QObject::connect(close, &QPushButton::clicked, this, [this] {
      dispatch(HomePagePcActionCreator::changeRecordSearchShow(false));
      // The standalone page has no handler for the home's action: it closes its route.
      if (context().widget() == this)
        if (auto* nav = platform::navigator::Navigator::of(this))
          nav->pop();
    });
    QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
      conversationRecordGlobals().contextInitialIndex = 0;
      dispatch(ConversationRecordActionCreator::setShowContextResults({}));
      dispatch(ConversationRecordActionCreator::keywordChanged(text));
    });
    tabs_->dispatch = [this](const Action& a) { dispatch(a); };
    tabs_->onViewContext = [this](RecordRow row) {
      dispatch(ConversationRecordActionCreator::showContextContainerWithResult(std::move(row)));
    };
    tabs_->onBack = [this] {
      conversationRecordGlobals().contextInitialIndex = 0;
      dispatch(ConversationRecordActionCreator::setShowContextResults({}));
    };
    tabs_->onEndReached = [this](RecordTab tab) { dispatch(makeAction(CrA::loadNextPage, tab)); };
    tabs_->onDownloadStep = [this](RecordTab tab) {
      const CrState s = context().state();
      if (tab == RecordTab::file)
        dispatch(ConversationRecordActionCreator::setFileResults(s.tabs.fileResults));
      else
        dispatch(ConversationRecordActionCreator::setPhotoResults(s.tabs.photoResults));
    };
    tabs_->onRowMenu = [this](RecordRow row, QPoint global) {
      MessageMenuService service{this, [ctx = context()](Action a) { ctx.dispatch(a); }};
      platform::async::spawn(MessageMenuPopup::showRightClickMenu(
          service, std::static_pointer_cast<DialogueProvider>(row), mapFromGlobal(global),
          std::nullopt, true));
    };
    tabs_->onPhotoClicked = [this](const MessagePhotoModel& cell) {
      if (!cell.imageModel)
        return;
      const QVariantMap data =
          ConversationRecordLogic::photoWindowData(conversationRecordGlobals().allImageModels,
                                                   *cell.imageModel, context().state().tabs.convId);
      platform::async::spawn(ConversationRecordLogic::openPhotoWindow(data));
    };
  }

  void render(const CrState& s) override {
    title_->setText(title_->fontMetrics().elidedText(s.tabs.chatName, Qt::ElideRight,
                                                     std::max(60, width() - 80)));
    if (search_->text() != s.tabs.keyword) {
      const QSignalBlocker block(search_);
      search_->setText(s.tabs.keyword);
    }
    if (s.resetCount != resetSeen_) {
      resetSeen_ = s.resetCount;
      tabs_->showTab(0);
      tabs_->scrollAllToTop();
    }
    tabs_->show(s.tabs, !s.tabs.keyword.isEmpty() && s.tabs.showContextResults.empty(), QString(),
                conversationRecordGlobals().contextInitialIndex);
  }

 private:
  QLabel* title_ = nullptr;
  QLineEdit* search_ = nullptr;
  RecordTabsWidget* tabs_ = nullptr;
  int resetSeen_ = 0;
};

void crTables(platform::pages::Component<CrState>& c) {
  c.reducers
      .on(CrA::setInitData,
          [](const CrState& s, const Action& a) {
            CrState n = s.clone();
            crApplyInit(n.tabs, a.as<QVariantMap>());
            return n;
          })
      .on(CrA::setAllResults, crSet(&RecordTabsState::allResults))
      .on(CrA::setPhotoResults, crSet(&RecordTabsState::photoResults))
      .on(CrA::setFileResults, crSet(&RecordTabsState::fileResults))
      .on(CrA::setLinkResults, crSet(&RecordTabsState::linkResults))
      .on(CrA::setShowContextResults, crSet(&RecordTabsState::showContextResults))
      .on(CrA::keywordChanged, crSet(&RecordTabsState::keyword))
      .on(CrA::resetAllConversationRecords, [](const CrState& s, const Action&) {
        CrState n = s.clone();
        n.tabs.keyword.clear();
        n.tabs.showContextResults.clear();
        ++n.resetCount;
        return n;
      });
  c.effects
      .on(platform::pages::Lifecycle::initState,
          [](const Action&, const CrCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load =
                ConversationRecordLogic::resetAllTabResultsToDefault(conversationRecordHost(ctx));
            co_await std::move(load);
          })
      .on(CrA::keywordChanged,
          [](const Action&, const CrCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load =
                ConversationRecordLogic::resetAllTabResultsToDefault(conversationRecordHost(ctx));
            co_await std::move(load);
          })
      .on(CrA::loadNextPage,
          [](const Action& a, const CrCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load = ConversationRecordLogic::loadNextPage(
                conversationRecordHost(ctx), a.as<RecordTab>());
            co_await std::move(load);
          })
      .on(CrA::showContextContainerWithResult,
          [](const Action& a, const CrCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load = ConversationRecordLogic::showContextContainerWithResult(
                conversationRecordHost(ctx), a.as<RecordRow>());
            co_await std::move(load);
          })
      .on(CrA::refreshConversationData,
          [](const Action& a, const CrCtx& ctx) {
            ctx.dispatch(ConversationRecordActionCreator::setInitData(a.as<QVariantMap>()));
          })
      .on(CrA::resetAllConversationRecords,
          [](const Action&, const CrCtx& ctx) -> QCoro::Task<void> {
            QCoro::Task<void> load =
                ConversationRecordLogic::resetAllTabResultsToDefault(conversationRecordHost(ctx));
            co_await std::move(load);
          })
      .on(CrA::showConversationRecordView,
          [](const Action&, const CrCtx& ctx) -> QCoro::Task<void> {
            ctx.dispatch(ConversationRecordActionCreator::resetAllConversationRecords());
            QCoro::Task<void> load = ConversationRecordLogic::resetAllTabResultsToDefault(
                conversationRecordHost(ctx), ctx.state().tabs.convId);
            co_await std::move(load);
          });
  c.view = platform::pages::viewOf<CrState, ConversationRecordView>();
}

}  // namespace

ConversationRecordState ConversationRecordPage::initState(const QVariantMap& arguments) {
  ConversationRecordState s;
  crApplyInit(s.tabs, arguments);
  return s;
}

std::shared_ptr<platform::pages::Page<CrState>> ConversationRecordPage::create() {
  auto page = std::make_shared<platform::pages::Page<CrState>>();
  page->initState = [](const QVariantMap& args) { return initState(args); };
  crTables(*page);
  return page;
}

std::shared_ptr<const platform::pages::Component<CrState>> ConversationRecordComponent::create() {
  auto c = std::make_shared<platform::pages::Component<CrState>>();
  crTables(*c);
  return c;
}
