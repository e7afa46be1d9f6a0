#include "enc_task_manage.h"

#include <new>

namespace h265_codec {

CCtbEncTask::~CCtbEncTask() {
  if (m_enc)
    m_sink->ReleaseCtbEnc(m_enc);
}

void CCtbEncTask::SetRange(int firstRow, int count) {
  m_first = firstRow;
  m_count = count;
}

void CCtbEncTask::Run() {
  for (int row = m_first; row < m_first + m_count; ++row)
    RunRow(row);
}

bool CCtbEncTask::Prepare() {
  m_enc = m_sink->AcquireCtbEnc();
  if (!m_enc)
    return false;
  try {
    m_coder->StartRowWith(*m_pic, m_row, m_enc);
  } catch (const std::bad_alloc&) {
    m_sink->ReleaseCtbEnc(m_enc);
    m_enc = nullptr;
    return false;
  }
  return true;
}

size_t CCtbEncTask::Finish() {
  const size_t bytes = m_coder->FinishRowWith(m_row, m_enc);
  m_sink->ReleaseCtbEnc(m_enc);
  m_enc = nullptr;
  return bytes;
}

void CCtbEncTask::RunRow(int row) {
  m_row = row;
  if (!Prepare()) {
    m_coder->RowLost(row);
    return;
  }
  bool coded = false;
  try {
    m_coder->CodeRowWith(*m_pic, row, m_enc);
    coded = true;
  } catch (const std::bad_alloc&) {
    // A substream that could not grow.
  }
  Finish();
  if (!coded)
    m_coder->RowLost(row);
}

CEncTaskManageBase::CEncTaskManageBase(ICtbRowCoder* coder) : m_coder(coder), m_task(coder, this) {}

CEncTaskManageBase::~CEncTaskManageBase() {
  pthread_mutex_destroy(&m_mutex);
}

bool CEncTaskManageBase::MakeEncoders(int count, CCtbEnc* prototype) {
  if (prototype) {
    m_fullIntraSearch = prototype->FullIntraSearch();
    m_palette = prototype->HasPaletteDecider();
  }
  pthread_mutex_lock(&m_mutex);
  const bool made = m_ctbEnc.Create(count, prototype);
  pthread_mutex_unlock(&m_mutex);
  return made;
}

bool CEncTaskManageBase::Create(const HevcEncParam& param, CCtbEnc* prototype) {
  if (!MakeEncoders(1, prototype))
    return false;
  return reconfig(param);
}

void CEncTaskManageBase::Destroy() {
  pthread_mutex_lock(&m_mutex);
  m_ctbEnc.Destroy();
  pthread_mutex_unlock(&m_mutex);
}

bool CEncTaskManageBase::reconfig(const HevcEncParam& param) {
  m_task.SetRange(0, param.iPicHeightbyCtb);
  return true;
}

bool CEncTaskManageBase::Fits(const HevcEncParam& param) const {
  return !param.wpp && param.fullIntraSearch == m_fullIntraSearch && param.palette == m_palette;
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

size_t CEncTaskManageBase::CtbEncCount() const {
  pthread_mutex_lock(&m_mutex);
  const size_t n = m_ctbEnc.FreeCount() + m_ctbEnc.BusyCount();
  pthread_mutex_unlock(&m_mutex);
  return n;
}

size_t CEncTaskManageBase::CtbEncBusy() const {
  pthread_mutex_lock(&m_mutex);
  const size_t n = m_ctbEnc.BusyCount();
  pthread_mutex_unlock(&m_mutex);
  return n;
}

void CEncTaskManageBase::RunPicture(const PictureContext& pic) {
  m_task.SetPicture(&pic);
  m_task.Run();
}

bool CEncTaskManageWpp::Create(const HevcEncParam& param, CCtbEnc* prototype) {
  m_iNumCtbEnc = param.iWppTaskNum;
  if (!MakeEncoders(m_iNumCtbEnc, prototype))
    return false;
  m_wppTasklist.clear();
  m_runList.clear();
  try {
    for (int row = 0; row < param.iPicHeightbyCtb; ++row) {
      m_wppTasklist.push_back(std::make_unique<CCtbEncTaskWpp>(m_coder, this));
      m_wppTasklist.back()->SetRow(row);
      m_runList.push_back(m_wppTasklist.back().get());
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CEncTaskManageWpp::Destroy() {
  m_runList.clear();
  m_wppTasklist.clear();
  CEncTaskManageBase::Destroy();
}

bool CEncTaskManageWpp::reconfig(const HevcEncParam& param) {
  if (param.iWppTaskNum > m_iNumCtbEnc ||
      param.iPicHeightbyCtb > static_cast<int>(m_wppTasklist.size()))
    return false;
  m_runList.clear();
  for (int row = 0; row < param.iPicHeightbyCtb; ++row) {
    m_wppTasklist[static_cast<size_t>(row)]->SetRow(row);
    m_runList.push_back(m_wppTasklist[static_cast<size_t>(row)].get());
  }
  return true;
}

bool CEncTaskManageWpp::Fits(const HevcEncParam& param) const {
  HevcEncParam without = param;
  without.wpp = false;
  return param.wpp && CEncTaskManageBase::Fits(without);
}

void CEncTaskManageWpp::RunPicture(const PictureContext& pic) {
  for (const auto& task : m_wppTasklist)
    task->SetPicture(&pic);
  if (m_pool) {
    // A thread that refused its task leaves rows uncoded: the picture is lost.
    if (m_pool->RunBatch(m_runList) != 0) {
      for (int row = 0; row < static_cast<int>(m_runList.size()); ++row)
        m_coder->RowLost(row);
    }
    return;
  }
  for (ITask* task : m_runList)
    task->Run();
}

}  // namespace h265_codec
