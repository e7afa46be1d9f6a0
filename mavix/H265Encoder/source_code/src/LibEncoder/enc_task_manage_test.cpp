// The task managers: the rows of a picture run as tasks with lent CTU encoders; a reconfigured
// size runs only its own rows; the encoder pool lends, clones and refuses.
#include "enc_task_manage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "LibUtil/mem_pool.h"
#include "ctb_enc_wpp.h"

namespace h265_codec {
namespace {

// Records each step of each row; the CTUs themselves are not coded.
class RecordingRowCoder : public ICtbRowCoder {
 public:
  struct Row {
    std::vector<char> steps;  // 's'tart, 'c'ode, 'f'inish, 'l'ost
    std::set<CCtbEnc*> encoders;
    std::thread::id thread;
  };
  void StartRowWith(const PictureContext&, int row, CCtbEnc* enc) override { Step(row, 's', enc); }
  void CodeRowWith(const PictureContext&, int row, CCtbEnc* enc) override { Step(row, 'c', enc); }
  size_t FinishRowWith(int row, CCtbEnc* enc) override {
    Step(row, 'f', enc);
    return 0;
  }
  void RowLost(int row) override { Step(row, 'l', nullptr); }
  std::map<int, Row> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<int, Row> rows;
    rows.swap(m_rows);
    return rows;
  }
  std::vector<int> Order() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order;
  }

 private:
  void Step(int row, char step, CCtbEnc* enc) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Row& r = m_rows[row];
    r.steps.push_back(step);
    if (enc)
      r.encoders.insert(enc);
    r.thread = std::this_thread::get_id();
    if (step == 's')
      m_order.push_back(row);
  }
  std::mutex m_mutex;
  std::map<int, Row> m_rows;
  std::vector<int> m_order;
};

HevcEncParam RowsParam(int rows, int tasks, bool wpp) {
  HevcEncParam p;
  p.iPicHeightbyCtb = rows;
  p.iWppTaskNum = tasks;
  p.threads = tasks;
  p.wpp = wpp;
  return p;
}

CCtbEnc* Prototype(MemPool* pool, bool wpp) {
  CCtbEnc* enc = wpp ? new CCtbEncWpp(false) : new CCtbEnc(false);
  EXPECT_TRUE(enc->AttachWorkArea(pool));
  return enc;
}

// Every row of `rows` started, coded and finished once with one lent encoder, and no other row.
void ExpectRowsCoded(std::map<int, RecordingRowCoder::Row> got, int rows) {
  ASSERT_EQ(got.size(), static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    SCOPED_TRACE(::testing::Message() << "row " << row);
    ASSERT_EQ(got.count(row), 1u);
    EXPECT_EQ(got[row].steps, (std::vector<char>{'s', 'c', 'f'}));
    EXPECT_EQ(got[row].encoders.size(), 1u);
  }
}

// A manager made for 6 rows with 3 encoders, on 3 worker threads and on none: each size it is
// reconfigured to runs its first rows only; a size with more rows or more tasks than were made
// is refused and the last size stays.
TEST(EncTaskManageWpp, ReconfigToFewerRowsRunsOnlyTheFirstRows) {
  for (int threads : {3, 0}) {
    SCOPED_TRACE(::testing::Message() << threads << " worker threads");
    MemPool mem;
    RecordingRowCoder coder;
    CEncTaskManageWpp manage(&coder);
    ASSERT_TRUE(manage.Create(RowsParam(6, 3, true), Prototype(&mem, true)));
    EXPECT_EQ(manage.NumCtbEnc(), 3);
    EXPECT_EQ(manage.RowTasks(), 6u);
    ThreadPool pool;
    if (threads) {
      ASSERT_EQ(pool.Create(threads), 0u);
      manage.SetThreadPool(&pool);
    }
    PictureContext pic;
    struct Step {
      int rows, tasks;
      bool accepted;
      int runs;  // the rows a picture then codes
    };
    const Step steps[] = {
        {6, 3, true, 6},  {4, 3, true, 4}, {7, 3, false, 4}, {2, 2, true, 2},
        {5, 4, false, 2}, {1, 1, true, 1}, {6, 3, true, 6},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(::testing::Message() << s.rows << " rows, " << s.tasks << " tasks");
      EXPECT_EQ(manage.reconfig(RowsParam(s.rows, s.tasks, true)), s.accepted);
      EXPECT_EQ(manage.RunListSize(), static_cast<size_t>(s.runs));
      manage.RunPicture(pic);
      ExpectRowsCoded(coder.Take(), s.runs);
      EXPECT_EQ(manage.CtbEncBusy(), 0u);
      EXPECT_EQ(manage.CtbEncCount(), 3u);
    }
    if (!threads) {
      // On the caller's thread the rows take turns, top to bottom.
      const std::vector<int> order = coder.Order();
      EXPECT_TRUE(std::is_sorted(order.end() - 6, order.end()));
    }
  }
}

// Without wavefronts one task codes the rows of the size in turn on the caller's thread.
TEST(EncTaskManageBase, OneTaskCodesTheRowsOfTheSizeInTurn) {
  MemPool mem;
  RecordingRowCoder coder;
  CEncTaskManageBase manage(&coder);
  ASSERT_TRUE(manage.Create(RowsParam(5, 1, false), Prototype(&mem, false)));
  PictureContext pic;
  for (int rows : {5, 3, 8}) {
    SCOPED_TRACE(::testing::Message() << rows << " rows");
    EXPECT_TRUE(manage.reconfig(RowsParam(rows, 1, false)));
    manage.RunPicture(pic);
    std::map<int, RecordingRowCoder::Row> got = coder.Take();
    ExpectRowsCoded(got, rows);
    for (const auto& [row, r] : got)
      EXPECT_EQ(r.thread, std::this_thread::get_id()) << row;
  }
  EXPECT_EQ(manage.CtbEncCount(), 1u);
}

// The encoder pool: free encoders first, then clones of a busy one; an encoder that is not one
// of its busy ones is refused and stays its owner's.
TEST(EncTaskManageWpp, AcquireLendsFreeThenClonesAndReleaseRefusesStrangers) {
  MemPool mem;
  RecordingRowCoder coder;
  CEncTaskManageWpp manage(&coder);
  ASSERT_TRUE(manage.Create(RowsParam(4, 2, true), Prototype(&mem, true)));
  std::vector<CCtbEnc*> lent;
  for (int i = 0; i < 3; ++i) {
    lent.push_back(manage.AcquireCtbEnc());
    ASSERT_NE(lent.back(), nullptr);
  }
  EXPECT_EQ(std::set<CCtbEnc*>(lent.begin(), lent.end()).size(), 3u);
  EXPECT_EQ(manage.CtbEncCount(), 3u);  // the third is a clone
  EXPECT_EQ(manage.CtbEncBusy(), 3u);
  std::unique_ptr<CCtbEnc> stranger(Prototype(&mem, true));
  manage.ReleaseCtbEnc(stranger.get());
  EXPECT_EQ(manage.CtbEncBusy(), 3u);
  EXPECT_EQ(manage.CtbEncCount(), 3u);
  for (CCtbEnc* e : lent)
    manage.ReleaseCtbEnc(e);
  EXPECT_EQ(manage.CtbEncBusy(), 0u);
  // Given back twice: refused the second time.
  manage.ReleaseCtbEnc(lent[0]);
  EXPECT_EQ(manage.CtbEncBusy(), 0u);
  EXPECT_EQ(manage.CtbEncCount(), 3u);
}

}  // namespace
}  // namespace h265_codec
