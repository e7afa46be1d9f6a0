#include "enc_task_manage.h"

#include <memory>
#include <new>
#include <vector>

namespace h265_codec {

void CCtbEncTask::SetRange(const PictureContext* pic, int firstRow, int count) {
  m_pic = pic;
  m_first = firstRow;
  m_count = count;
}

void CCtbEncTask::Run() {
  for (int row = m_first; row < m_first + m_count; ++row)
    RunRow(row);
}

void CCtbEncTask::RunRow(int row) {
  CCtbEnc* enc = m_sink->AcquireCtbEnc();
  bool coded = false;
  if (enc) {
    try {
      m_coder->CodeRowWith(*m_pic, row, enc);
      coded = true;
    } catch (const std::bad_alloc&) {
      // A substream that could not grow.
    }
    m_sink->ReleaseCtbEnc(enc);
  }
  if (!coded)
    m_coder->RowLost(row);
}

CEncTaskManageBase::CEncTaskManageBase(ICtbRowCoder* coder) : m_coder(coder) {}

CEncTaskManageBase::~CEncTaskManageBase() {
  pthread_mutex_destroy(&m_mutex);
}

bool CEncTaskManageBase::Create(int count, CCtbEnc* prototype) {
  return m_ctbEnc.Create(count, prototype);
}

CCtbEnc* CEncTaskManageBase::AcquireCtbEnc() {
  pthread_mutex_lock(&m_mutex);
  CCtbEnc* enc = m_ctbEnc.Acquire();
  pthread_mutex_unlock(&m_mutex);
  return enc;
}

void CEncTaskManageBase::ReleaseCtbEnc(CCtbEnc* enc) {
  pthread_mutex_lock(&m_mutex);
  m_ctbEnc.Release(enc);
  pthread_mutex_unlock(&m_mutex);
}

void CEncTaskManageBase::RunPicture(const PictureContext& pic, int rows) {
  CCtbEncTask task(m_coder, this);
  task.SetRange(&pic, 0, rows);
  task.Run();
}

void CEncTaskManageWpp::RunPicture(const PictureContext& pic, int rows) {
  if (!m_pool) {
    CEncTaskManageBase::RunPicture(pic, rows);
    return;
  }
  std::vector<std::unique_ptr<CCtbEncTaskWpp>> tasks;
  std::vector<ITask*> list;
  for (int i = 0; i < rows; ++i) {
    tasks.push_back(std::make_unique<CCtbEncTaskWpp>(m_coder, this));
    tasks.back()->SetRow(&pic, i);
    list.push_back(tasks.back().get());
  }
  m_pool->RunBatch(list);
}

}  // namespace h265_codec
