#include "page/search_page/search_tab_component/search_tab_component.h"

#include "models/conversation.h"
#include "models/dbmodel/converstation_recoder_db_entity.h"
#include "page/search_page/search_page.h"
#include "page/search_page/search_tab_component/search_tab_view.h"
#include "utils/event_bus.h"
#include "utils/jid_parse_util.h"
#include "utils/log.h"

#include "platform/async/clock.h"

using platform::pages::Action;
using platform::pages::makeAction;
using STState = SearchTabState;
using STCtx = platform::pages::Context<SearchTabState>;

namespace {

const std::string kStRecoderGroupId = "@03";
const std::string kStRecoderLabel = "聊天记录";

bool stIsRecoderPart(const Info& row) {
  const auto t = row.resultType.value_or(0);
  return t == 8 || t == 108;
}

std::vector<SearchResponseSimple> stWithoutRecoderSection(
    const std::vector<SearchResponseSimple>& sections) {
  std::vector<SearchResponseSimple> out;
  for (const auto& s : sections)
    if (s.groupId.value_or(std::string()) != kStRecoderGroupId)
      out.push_back(s);
  return out;
}

std::vector<Info> stWithoutRecoderRows(const std::vector<Info>& rows) {
  std::vector<Info> out;
  for (const auto& r : rows)
    if (!stIsRecoderPart(r))
      out.push_back(r);
  return out;
}

Info stRecoderRow(const std::shared_ptr<ConverstationRecoderEntity>& e) {
  Info row;
  row.groupId = kStRecoderGroupId;
  row.groupLabel = kStRecoderLabel;
  row.resultType = 8;
  row.recoderEntity = e;
  return row;
}

Info stMoreRow(std::optional<std::string> label, std::int64_t resultType) {
  Info row;
  row.groupLabel = std::move(label);
  row.resultType = resultType + 100;
  return row;
}

void stAppendRecoderRows(std::vector<Info>& rows,
                         const std::vector<std::shared_ptr<ConverstationRecoderEntity>>& list,
                         bool hasMore) {
  for (const auto& e : list)
    rows.push_back(stRecoderRow(e));
  if (hasMore)
    rows.push_back(stMoreRow(kStRecoderLabel, 8));
}

QString stQ(const std::optional<std::string>& s) {
  return QString::fromStdString(s.value_or(std::string()));
}

std::int64_t stNow() {
  return platform::async::Clock::current().wallMs();
}

// Enter on the highlighted row or a tap: a conversation opens, a more row
// loads more or switches tab.
void stOpenRow(const STState& s, const Info& row, const STCtx& ctx) {
  const std::int64_t t = row.resultType.value_or(0);
  if (t > 100 && t <= 108) {
    const int k = int(t - 100);
    if (s.type == SearchTabType::all) {
      ctx.dispatch(makeAction(SearchActionType::changeSearchTab, k));
    } else if (s.type == SearchTabType::recoder) {
      ctx.dispatch(makeAction(
          SearchActionType::searchConverstationRecoder,
          SearchRecoderQuery{s.input(), k, std::int64_t(s.recoderList.size()), stNow()}));
    } else {
      ctx.dispatch(makeAction(SearchActionType::searchAction,
                              SearchServerQuery{s.input(), k, stNow(), true}));
    }
    return;
  }
  std::optional<Conversation> c = SearchTabComponent::conversationFor(row);
  if (!c)
    return;
  // The page goes first, then the home opens the conversation.
  SearchPage::close(ctx.widget());
  EventBus::instance().commit(QStringLiteral("create_temp_and_scrollto_session"),
                              std::make_shared<Conversation>(*c));
}

void stStart(const Action& a, const STCtx& ctx) {
  const STState s = ctx.state();
  if (a.as<int>() != int(s.type))
    return;
  ctx.dispatch(makeAction(SearchActionType::setCurrentSearchType, s.type));
  ctx.dispatch(makeAction(SearchTabAction::setCurrentSelectIndex, 0));
  const QString input = s.input();
  if (s.text == input && !s.convertData.empty())
    return;
  if (input.isEmpty()) {
    ctx.dispatch(makeAction(SearchActionType::clearAllResult));
    return;
  }
  const int k = searchKindOf(s.type);
  const std::int64_t now = stNow();
  if (s.type == SearchTabType::recoder || s.type == SearchTabType::all)
    ctx.dispatch(makeAction(SearchActionType::searchConverstationRecoder,
                            SearchRecoderQuery{input, k, 0, now}));
  if (s.type != SearchTabType::recoder)
    ctx.dispatch(
        makeAction(SearchActionType::searchAction, SearchServerQuery{input, k, now, false}));
}

void stKey(const Action& a, const STCtx& ctx) {
  const STState s = ctx.state();
  if (!s.mounted)
    return;
  const int n = int(s.convertData.size());
  switch (a.as<SearchActionKeyEvent>()) {
    case SearchActionKeyEvent::UP:
      if (s.currentSelectIndex >= 1)
        ctx.dispatch(makeAction(SearchTabAction::setCurrentSelectIndex, s.currentSelectIndex - 1));
      break;
    case SearchActionKeyEvent::DOWN:
      if (n > 0 && s.currentSelectIndex < n - 1)
        ctx.dispatch(makeAction(SearchTabAction::setCurrentSelectIndex, s.currentSelectIndex + 1));
      break;
    case SearchActionKeyEvent::ENTER:
      if (n > 0 && s.currentSelectIndex >= 0 && s.currentSelectIndex < n)
        stOpenRow(s, s.convertData[std::size_t(s.currentSelectIndex)], ctx);
      break;
  }
}

STState stApplyReducer(const STState& s, const Action& a) {
  if (!a.hasPayload())
    return s;
  return SearchTabComponent::apply(s, a.as<SearchRowPayload>());
}

}  // namespace

std::optional<SearchRowPayload> SearchTabComponent::serverRows(const STState& tab,
                                                               const SearchServerResult& r) {
  if (r.searchTime && *r.searchTime < tab.searchTime)
    return std::nullopt;
  if (r.searchType != tab.type)
    return std::nullopt;
  const QString t = r.text;
  std::vector<SearchResponseSimple> sections = r.result;
  if (t != tab.input())
    sections.clear();
  std::vector<Info> rows;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const SearchResponseSimple& sec = sections[i];
    for (const Info& row : sec.info.value_or(std::vector<Info>{})) {
      Info copy = row;
      if (sec.groupId)
        copy.groupId = sec.groupId;
      if (sec.groupLabel)
        copy.groupLabel = sec.groupLabel;
      if (sec.resultType)
        copy.resultType = sec.resultType;
      rows.push_back(std::move(copy));
    }
    const bool last = i + 1 == sections.size();
    if (sec.hasMore.value_or(false) && (tab.type == SearchTabType::all || last))
      rows.push_back(stMoreRow(sec.groupLabel, sec.resultType.value_or(0)));
  }
  SearchRowPayload p;
  if (tab.type == SearchTabType::all && !tab.recoderList.empty() && tab.text == t) {
    SearchResponseSimple rec = recoderSection(false);
    for (const auto& s : tab.dataSource)
      if (s.groupId.value_or(std::string()) == kStRecoderGroupId)
        rec = s;
    const bool more = rec.hasMore.value_or(false);
    std::vector<Info> recRows;
    stAppendRecoderRows(recRows, tab.recoderList, more);
    rec.info = recRows;
    rows.insert(rows.end(), recRows.begin(), recRows.end());
    sections.push_back(std::move(rec));
  }
  p.text = t;
  p.dataSource = std::move(sections);
  p.convertData = std::move(rows);
  p.searchType = r.searchType;
  p.searchTime = r.searchTime.value_or(0);
  p.serverFailed = r.failed;
  return p;
}

std::optional<SearchRowPayload> SearchTabComponent::recoderRows(const STState& tab,
                                                                const SearchRecoderResult& r) {
  if (r.searchType != tab.type)
    return std::nullopt;
  if (r.searchTime && *r.searchTime < tab.searchTime)
    return std::nullopt;
  const QString input = tab.input();
  const QString t = r.text;
  auto records = r.recoderResult;
  auto recoderList = tab.recoderList;
  auto rowsBefore = tab.convertData;
  if (t != input && tab.text != input) {
    records.clear();
    recoderList.clear();
    rowsBefore.clear();
  }
  SearchRowPayload p;
  p.text = t;
  p.searchType = r.searchType;
  if (records.empty() && r.refresh) {
    recoderList.clear();
    p.dataSource = stWithoutRecoderSection(tab.dataSource);
    p.convertData = stWithoutRecoderRows(rowsBefore);
  } else if (records.empty()) {
    p.dataSource = tab.dataSource;
    for (const Info& row : rowsBefore)
      if (row.resultType.value_or(0) != 108)
        p.convertData.push_back(row);
  } else {
    if (r.refresh)
      recoderList = records;
    else
      recoderList.insert(recoderList.end(), records.begin(), records.end());
    p.dataSource = stWithoutRecoderSection(tab.dataSource);
    p.convertData = stWithoutRecoderRows(rowsBefore);
    std::vector<Info> recRows;
    stAppendRecoderRows(recRows, recoderList, r.hasMore);
    SearchResponseSimple sec = recoderSection(r.hasMore);
    sec.info = recRows;
    p.dataSource.push_back(std::move(sec));
    p.convertData.insert(p.convertData.end(), recRows.begin(), recRows.end());
  }
  p.recoderList = std::move(recoderList);
  return p;
}

STState SearchTabComponent::apply(const STState& tab, const SearchRowPayload& p) {
  if (p.empty || p.searchType != tab.type)
    return tab;
  // A reply to an older query changes nothing, with or without rows: a late
  // empty answer would otherwise empty the newer rows.
  if (p.text != tab.input())
    return tab;
  STState n = tab;
  n.dataSource = p.dataSource;
  n.convertData = p.convertData;
  n.text = p.text;
  n.currentSelectIndex = 0;
  if (p.searchTime > 0)
    n.searchTime = p.searchTime;
  if (p.recoderList)
    n.recoderList = *p.recoderList;
  if (p.serverFailed)
    n.serverFailed = *p.serverFailed;
  return n;
}

std::optional<Conversation> SearchTabComponent::conversationFor(const Info& row) {
  const std::int64_t t = row.resultType.value_or(0);
  Conversation c;
  c.lastMsgTime = 0;
  c.unreadCount = 0;
  if (t == 1 || t == 11) {
    if (!row.zorviname)
      return std::nullopt;
    c.id = c.realJid = JidParseUtil::usernameToJid(stQ(row.zorviname));
    c.title = t == 1 ? stQ(row.name) : stQ(row.zorviname);
    c.headsrc = stQ(row.icon);
    c.chatType = 0;
    return c;
  }
  if (t == 2 || t == 4 || t == 6) {
    if (!row.uri)
      return std::nullopt;
    c.id = c.realJid = JidParseUtil::groupIdToJid(stQ(row.uri));
    c.title = stQ(row.label);
    c.headsrc = stQ(row.icon);
    c.chatType = 1;
    return c;
  }
  if (t == 8) {
    if (!row.recoderEntity)
      return std::nullopt;
    const ConverstationRecoderEntity& e = *row.recoderEntity;
    c.id = stQ(e.xmppid);
    c.title = stQ(e.lable);
    c.headsrc = stQ(e.headsrc);
    c.realJid = stQ(e.realjid);
    c.chatType = e.chatType.value_or(0);
    c.msgId = stQ(e.msgid);
    c.isSelectRecoder = true;
    return c;
  }
  return std::nullopt;
}

const std::vector<Info>& SearchTabComponent::shownRows(const STState& tab) {
  static const std::vector<Info> none;
  return tab.text == tab.input() ? tab.convertData : none;
}

SearchResponseSimple SearchTabComponent::recoderSection(bool hasMore) {
  SearchResponseSimple s;
  s.groupId = kStRecoderGroupId;
  s.groupLabel = kStRecoderLabel;
  s.groupPriority = 0;
  s.resultType = 8;
  s.todoType = 0;
  s.hasMore = hasMore;
  s.defaultportrait = SearchPage::defaultPortrait().toStdString();
  s.info = std::vector<Info>{};
  return s;
}

std::shared_ptr<platform::pages::Component<STState>> SearchTabComponent::create() {
  auto c = std::make_shared<platform::pages::Component<STState>>();
  c->reducers.on(SearchTabAction::searchResult, stApplyReducer)
      .on(SearchTabAction::searchRecoderResult, stApplyReducer)
      .on(SearchTabAction::setCurrentSelectIndex,
          [](const STState& s, const Action& a) {
            STState n = s;
            n.currentSelectIndex = a.as<int>();
            return n;
          })
      .on(SearchTabAction::tapRecoderFilter, [](const STState& s, const Action& a) {
        if (s.type != SearchTabType::recoder)
          return s;
        STState n = s;
        n.recoderType = a.as<RecoderType>();
        return n;
      });
  c->effects
      .on(SearchTabAction::searchHandlerResult,
          [](const Action& a, const STCtx& ctx) {
            const STState s = ctx.state();
            if (!s.mounted)
              return;
            if (auto p = SearchTabComponent::serverRows(s, a.as<SearchServerResult>()))
              ctx.dispatch(makeAction(SearchTabAction::searchResult, *p));
          })
      .on(SearchTabAction::searchHandlerRecoderResult,
          [](const Action& a, const STCtx& ctx) {
            const STState s = ctx.state();
            if (!s.mounted)
              return;
            if (auto p = SearchTabComponent::recoderRows(s, a.as<SearchRecoderResult>()))
              ctx.dispatch(makeAction(SearchTabAction::searchRecoderResult, *p));
          })
      .on(SearchTabAction::onKeyboardDown, stKey)
      .on(SearchTabAction::tapRow,
          [](const Action& a, const STCtx& ctx) {
            const STState s = ctx.state();
            const int i = a.as<int>();
            const auto& rows = SearchTabComponent::shownRows(s);
            if (!s.mounted || i < 0 || i >= int(rows.size()))
              return;
            ctx.dispatch(makeAction(SearchTabAction::setCurrentSelectIndex, i));
            stOpenRow(s, rows[std::size_t(i)], ctx);
          })
      .on(SearchTabAction::tapRecoderFilter,
          [](const Action&, const STCtx& ctx) {
            const STState s = ctx.state();
            if (s.type != SearchTabType::recoder)
              return;
            ctx.dispatch(makeAction(SearchActionType::searchConverstationRecoder,
                                    SearchRecoderQuery{s.input(), 8, 0, stNow()}));
          })
      .on(SearchActionType::tabShown, stStart)
      .on(platform::pages::Lifecycle::dispose,
          [](const Action&, const STCtx&) { Log::f("object"); });
  c->view = [] { return newSearchTabView(); };
  return c;
}
