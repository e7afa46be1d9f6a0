// The reference side of the encoder: the reconstructions of earlier pictures held for reference,
// the reference picture set each P picture builds from them, and the pool the pictures it no
// longer names go back to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "LibUtil/object_pool.h"
#include "ctb_data.h"
#include "param_sets.h"

namespace h265_codec {

struct RefPicture {
  int32_t poc = 0;
  int32_t tid = 0;
  PlanePicture* recon = nullptr;  // from the manager's picture pool
};

class CComRefManagerBase {
 public:
  CComRefManagerBase() = default;
  CComRefManagerBase(const CComRefManagerBase&) = delete;
  CComRefManagerBase& operator=(const CComRefManagerBase&) = delete;
  // The picture pool around one prototype (taken over; later pictures are cloned from it); false
  // when it cannot be made.
  bool Create(PlanePicture* prototype);
  // Forgets every held picture.
  void Clear() { m_refs.clear(); }
  // The set of a P picture of kind at poc: up to maxCount held pictures at or after the anchor
  // POC of allowed temporal layers, used, nearest first; then the nearest of each lower layer,
  // kept but not used.
  StRps BuildRps(int kind, int poc, int anchor, int maxCount, int presetCode) const;
  // Keeps the held pictures the set names; the others go back to the pool.
  void ApplyRps(int poc, const StRps& rps);
  // The held picture of a POC, or null.
  const RefPicture* Find(int poc) const;
  // A picture for a new reconstruction (null when none can be made), and its return.
  PlanePicture* TakePicture();
  void ReleasePicture(PlanePicture* picture);
  // A coded picture held for reference from now on.
  void AddReference(int poc, int tid, PlanePicture* picture);

  // POCs of the pictures held for reference, in coding order.
  std::vector<int32_t> HeldPocs() const;
  size_t Pictures() const { return m_pool.FreeCount() + m_pool.BusyCount(); }
  size_t PicturesBusy() const { return m_pool.BusyCount(); }

 private:
  std::vector<RefPicture> m_refs;
  // Reconstructions: held by m_refs while referenced, back in the pool otherwise.
  ObjectPool<PlanePicture> m_pool;
};

}  // namespace h265_codec
