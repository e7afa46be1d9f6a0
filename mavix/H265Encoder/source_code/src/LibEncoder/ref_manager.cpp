#include "ref_manager.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace h265_codec {

bool CComRefManagerBase::Create(PlanePicture* prototype) {
  return m_pool.Create(1, prototype);
}

std::vector<int32_t> CComRefManagerBase::HeldPocs() const {
  std::vector<int32_t> pocs;
  for (const RefPicture& r : m_refs)
    pocs.push_back(r.poc);
  return pocs;
}

StRps CComRefManagerBase::BuildRps(int kind,
                                   int poc,
                                   int anchor,
                                   int maxCount,
                                   int presetCode) const {
  static const int kAllowed[5] = {0, 0, 1, 2, 1};
  int allowed = kAllowed[kind];
  if (kind == 2 && presetCode == 5)
    allowed = 0;
  std::vector<const RefPicture*> held;
  for (const RefPicture& r : m_refs)
    held.push_back(&r);
  std::sort(held.begin(), held.end(),
            [](const RefPicture* a, const RefPicture* b) { return a->poc > b->poc; });
  struct Entry {
    int delta;
    bool used;
  };
  std::vector<Entry> entries;
  std::vector<bool> taken(held.size(), false);
  int used = 0;
  for (size_t i = 0; i < held.size() && used < maxCount; ++i) {
    if (static_cast<uint32_t>(held[i]->poc) >= static_cast<uint32_t>(anchor) &&
        held[i]->tid <= allowed) {
      entries.push_back({held[i]->poc - poc, true});
      taken[i] = true;
      ++used;
    }
  }
  int closest[4] = {-1, -1, -1, -1};
  for (size_t i = 0; i < held.size(); ++i)
    if (closest[held[i]->tid & 3] < 0)
      closest[held[i]->tid & 3] = static_cast<int>(i);
  for (size_t i = 0; i < held.size(); ++i)
    if (!taken[i] && held[i]->tid < allowed && closest[held[i]->tid & 3] == static_cast<int>(i))
      entries.push_back({held[i]->poc - poc, false});
  // The set is coded as differences from the closest picture on: keep it ordered.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.delta > b.delta; });
  StRps rps;
  for (const Entry& e : entries)
    rps.Append(e.delta, e.used);
  return rps;
}

void CComRefManagerBase::ApplyRps(int poc, const StRps& rps) {
  std::vector<RefPicture> keep;
  for (const RefPicture& r : m_refs)
    for (int i = 0; i < rps.numNegative; ++i)
      if (r.poc == poc + rps.delta[i]) {
        keep.push_back(r);
        break;
      }
  for (RefPicture& r : m_refs)
    if (std::none_of(keep.begin(), keep.end(),
                     [&r](const RefPicture& k) { return k.recon == r.recon; }))
      m_pool.Release(r.recon);
  m_refs.swap(keep);
}

const RefPicture* CComRefManagerBase::Find(int poc) const {
  for (const RefPicture& r : m_refs)
    if (r.poc == poc)
      return &r;
  return nullptr;
}

PlanePicture* CComRefManagerBase::TakePicture() {
  return m_pool.Acquire();
}

void CComRefManagerBase::ReleasePicture(PlanePicture* picture) {
  m_pool.Release(picture);
}

void CComRefManagerBase::AddReference(int poc, int tid, PlanePicture* picture) {
  m_refs.push_back({poc, tid, picture});
}

}  // namespace h265_codec
