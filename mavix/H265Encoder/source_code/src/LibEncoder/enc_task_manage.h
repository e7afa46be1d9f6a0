// The CTU tasks of a picture and their managers. Without wavefronts one task codes the CTU rows in
// turn on the caller's thread; with them one task a CTU row runs on the worker threads (in turn on
// the caller's thread when there are none). Every row lends a CTU encoder from its manager's pool.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "LibUtil/object_pool.h"
#include "LibUtil/thread_pool.h"
#include "ctb_data.h"
#include "ctb_enc.h"
#include "enc_config.h"

namespace h265_codec {

// The coding of one CTU row of a picture with a CTU encoder (the picture pipeline's), in three
// steps: the row starts (its substream from its contexts), its CTUs are coded, its substream
// ends; a row that could not be coded is marked lost, so that the rows below do not wait for it.
class ICtbRowCoder {
 public:
  virtual ~ICtbRowCoder() = default;
  // The first two may throw std::bad_alloc when the row's substream cannot grow.
  virtual void StartRowWith(const PictureContext& pic, int row, CCtbEnc* enc) = 0;
  virtual void CodeRowWith(const PictureContext& pic, int row, CCtbEnc* enc) = 0;
  // Ends the row's substream; returns its bytes (0 while the picture's one substream goes on).
  virtual size_t FinishRowWith(int row, CCtbEnc* enc) = 0;
  virtual void RowLost(int row) = 0;
};

// The row tasks reach their manager's CTU encoders through it.
class ICtbEncTaskWppSink {
 public:
  virtual ~ICtbEncTaskWppSink() = default;
  virtual CCtbEnc* AcquireCtbEnc() = 0;
  virtual void ReleaseCtbEnc(CCtbEnc* enc) = 0;
};

// The CTU rows first .. first + count - 1 of a picture, in turn: for each, Prepare (an encoder
// lent, the row started), its CTUs, Finish (the substream ended, the encoder given back).
class CCtbEncTask : public ITask {
 public:
  CCtbEncTask(ICtbRowCoder* coder, ICtbEncTaskWppSink* sink) : m_coder(coder), m_sink(sink) {}
  ~CCtbEncTask() override;
  CCtbEncTask(const CCtbEncTask&) = delete;
  CCtbEncTask& operator=(const CCtbEncTask&) = delete;
  void SetRange(int firstRow, int count);
  // The picture the next Run codes.
  void SetPicture(const PictureContext* pic) { m_pic = pic; }
  int FirstRow() const { return m_first; }
  int RowCount() const { return m_count; }
  void Run() override;
  // For the current row: false when no encoder can be lent or its substream cannot grow.
  bool Prepare() override;
  size_t Finish() override;

 private:
  // One row: lost when it cannot start or its substream cannot grow (on a worker thread nothing
  // may escape).
  void RunRow(int row);

  ICtbRowCoder* m_coder;
  ICtbEncTaskWppSink* m_sink;
  const PictureContext* m_pic = nullptr;
  int m_first = 0, m_count = 0;
  int m_row = 0;
  CCtbEnc* m_enc = nullptr;  // lent while a row runs
};

// One CTU row of a picture with wavefronts.
class CCtbEncTaskWpp : public CCtbEncTask {
 public:
  using CCtbEncTask::CCtbEncTask;
  void SetRow(int row) { SetRange(row, 1); }
};

class IEncTaskManage {
 public:
  virtual ~IEncTaskManage() = default;
  // The pool of CTU encoders (the prototype, taken over, and clones of it) and the tasks for
  // `param`; false when an encoder or a task cannot be made.
  virtual bool Create(const HevcEncParam& param, CCtbEnc* prototype) = 0;
  virtual void Destroy() = 0;
  // Codes the picture's CTU rows; returns when all are done.
  virtual void RunPicture(const PictureContext& pic) = 0;
  // A new picture size within what was made: false when it needs more encoders or rows (the
  // caller then makes a new manager).
  virtual bool reconfig(const HevcEncParam& param) = 0;
};

// Without wavefronts: one task over every row on the caller's thread. It lends its encoders as
// the wavefront manager does (one here).
class CEncTaskManageBase : public IEncTaskManage, public ICtbEncTaskWppSink {
 public:
  explicit CEncTaskManageBase(ICtbRowCoder* coder);
  ~CEncTaskManageBase() override;
  CEncTaskManageBase(const CEncTaskManageBase&) = delete;
  CEncTaskManageBase& operator=(const CEncTaskManageBase&) = delete;
  bool Create(const HevcEncParam& param, CCtbEnc* prototype) override;
  void Destroy() override;
  void RunPicture(const PictureContext& pic) override;
  bool reconfig(const HevcEncParam& param) override;
  // The worker threads a wavefront manager runs its rows on (none: the caller's thread).
  void SetThreadPool(ThreadPool* pool) { m_pool = pool; }
  // Under the pool's own mutex: the row tasks lend encoders from any thread. A free encoder, else
  // a clone of a busy one; null only when the pool holds none or the clone cannot be made.
  CCtbEnc* AcquireCtbEnc() override;
  // An encoder that is not a busy one of this pool is refused (and kept by its owner).
  void ReleaseCtbEnc(CCtbEnc* enc) override;
  size_t CtbEncCount() const;
  size_t CtbEncBusy() const;
  // Whether the encoders are of the kind `param` asks for (with or without wavefronts, the
  // intra search, palette mode).
  virtual bool Fits(const HevcEncParam& param) const;

 protected:
  bool MakeEncoders(int count, CCtbEnc* prototype);

  ICtbRowCoder* m_coder;
  ThreadPool* m_pool = nullptr;

 private:
  CCtbEncTask m_task;
  ObjectPool<CCtbEnc> m_ctbEnc;
  bool m_fullIntraSearch = false, m_palette = false;
  mutable pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
};

// With wavefronts: one task a CTU row, on the worker threads when there are any (in turn on the
// caller's thread when there are none).
class CEncTaskManageWpp : public CEncTaskManageBase {
 public:
  using CEncTaskManageBase::CEncTaskManageBase;
  // m_iNumCtbEnc = param.iWppTaskNum encoders, one row task a CTU row of param's size.
  bool Create(const HevcEncParam& param, CCtbEnc* prototype) override;
  void Destroy() override;
  void RunPicture(const PictureContext& pic) override;
  // Holds while param.iWppTaskNum <= m_iNumCtbEnc and param.iPicHeightbyCtb rows were made:
  // the first iPicHeightbyCtb row tasks are the run list. (The encoders hold nothing of the
  // picture's size, and none is busy between pictures: they carry on as they are.)
  bool reconfig(const HevcEncParam& param) override;
  bool Fits(const HevcEncParam& param) const override;
  int NumCtbEnc() const { return m_iNumCtbEnc; }
  size_t RowTasks() const { return m_wppTasklist.size(); }
  size_t RunListSize() const { return m_runList.size(); }

 private:
  int m_iNumCtbEnc = 0;
  std::vector<std::unique_ptr<CCtbEncTaskWpp>> m_wppTasklist;
  std::vector<ITask*> m_runList;
};

}  // namespace h265_codec
