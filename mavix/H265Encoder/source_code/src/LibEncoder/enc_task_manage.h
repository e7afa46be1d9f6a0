// The CTU tasks of a picture and their managers. Without wavefronts one task codes the CTU rows in
// turn on the caller's thread; with them one task a CTU row runs on the worker threads (in turn on
// the caller's thread when there are none). Every row lends a CTU encoder from its manager's pool.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "LibUtil/object_pool.h"
#include "LibUtil/thread_pool.h"
#include "ctb_data.h"
#include "ctb_enc.h"

namespace h265_codec {

// The coding of one CTU row of a picture with a CTU encoder (the picture pipeline's); a row that
// could not be coded is marked lost, so that the rows below do not wait for it.
class ICtbRowCoder {
 public:
  virtual ~ICtbRowCoder() = default;
  // May throw std::bad_alloc when the row's substream cannot grow.
  virtual void CodeRowWith(const PictureContext& pic, int row, CCtbEnc* enc) = 0;
  virtual void RowLost(int row) = 0;
};

// The row tasks reach their manager's CTU encoders through it.
class ICtbEncTaskWppSink {
 public:
  virtual ~ICtbEncTaskWppSink() = default;
  virtual CCtbEnc* AcquireCtbEnc() = 0;
  virtual void ReleaseCtbEnc(CCtbEnc* enc) = 0;
};

// The CTU rows first .. first + count - 1 of a picture, in turn.
class CCtbEncTask : public ITask {
 public:
  CCtbEncTask(ICtbRowCoder* coder, ICtbEncTaskWppSink* sink) : m_coder(coder), m_sink(sink) {}
  void SetRange(const PictureContext* pic, int firstRow, int count);
  void Run() override;

 private:
  // One row with a lent encoder: lost when none can be lent or its substream cannot grow (on a
  // worker thread nothing may escape).
  void RunRow(int row);

  ICtbRowCoder* m_coder;
  ICtbEncTaskWppSink* m_sink;
  const PictureContext* m_pic = nullptr;
  int m_first = 0, m_count = 0;
};

// One CTU row of a picture with wavefronts.
class CCtbEncTaskWpp : public CCtbEncTask {
 public:
  using CCtbEncTask::CCtbEncTask;
  void SetRow(const PictureContext* pic, int row) { SetRange(pic, row, 1); }
};

class IEncTaskManage {
 public:
  virtual ~IEncTaskManage() = default;
  // Codes the picture's CTU rows; returns when all are done.
  virtual void RunPicture(const PictureContext& pic, int rows) = 0;
};

// Without wavefronts: one task over every row on the caller's thread.
class CEncTaskManageBase : public IEncTaskManage, public ICtbEncTaskWppSink {
 public:
  explicit CEncTaskManageBase(ICtbRowCoder* coder);
  ~CEncTaskManageBase() override;
  CEncTaskManageBase(const CEncTaskManageBase&) = delete;
  CEncTaskManageBase& operator=(const CEncTaskManageBase&) = delete;
  // The pool of count CTU encoders: the prototype (taken over) and clones of it; false when a
  // clone cannot be made.
  bool Create(int count, CCtbEnc* prototype);
  // The worker threads a wavefront manager runs its rows on (none: the caller's thread).
  void SetThreadPool(ThreadPool* pool) { m_pool = pool; }
  void RunPicture(const PictureContext& pic, int rows) override;
  // Under the pool's own mutex: the row tasks lend encoders from any thread.
  CCtbEnc* AcquireCtbEnc() override;
  void ReleaseCtbEnc(CCtbEnc* enc) override;
  size_t CtbEncCount() const { return m_ctbEnc.FreeCount() + m_ctbEnc.BusyCount(); }
  size_t CtbEncBusy() const { return m_ctbEnc.BusyCount(); }

 protected:
  ICtbRowCoder* m_coder;
  ThreadPool* m_pool = nullptr;

 private:
  ObjectPool<CCtbEnc> m_ctbEnc;
  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
};

// With wavefronts: one task a CTU row, on the worker threads when there are any.
class CEncTaskManageWpp : public CEncTaskManageBase {
 public:
  using CEncTaskManageBase::CEncTaskManageBase;
  void RunPicture(const PictureContext& pic, int rows) override;
};

}  // namespace h265_codec
