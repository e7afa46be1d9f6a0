// Calls per second of the exported path functions: setting a device input (the host's overlay
// frames go this way) and reading a preference (the media layers' hot read).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "base/mx_variant.h"
#include "core/mx_cell.h"
#include "mavix/src/mavix.h"
#include "mavix/src/mavix_media.h"

namespace {

bool start_engine() {
  char tmpl[] = "/tmp/mavix-bench-XXXXXX";
  std::string home = mkdtemp(tmpl);
  mkdir((home + "/Documents").c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  mx_variant_s* d = mx_variant_new_dict();
  mx_vdict_set_str(d, "mode", "passive");
  mx_vdict_set_str(d, "log_path", home.c_str());
  mx_vdict_set_int32(d, "log_level", 2);
  int32_t rc = mavix_startup(d);
  mx_variant_release(d);
  // The device layer is not part of this build: a plain cell stands in for "ext1", so the
  // figure is the path front's own cost up to the device's property.
  if (rc == 0 && !mx_cell_find("device.external.ext1")) {
    mx_cell* ext = nullptr;
    mx_cell_create(mx_cell_find("device.external"), &ext, nullptr, "ext1", nullptr);
  }
  return rc == 0;
}

void BM_SetDeviceInput(benchmark::State& state) {
  mx_variant_s* input = mx_variant_new_dict();
  int frame = 0;
  mx_vdict_set_ptr(input, "media-frame", &frame);
  mx_vdict_set_int32(input, "source-type", 1);
  for (auto _ : state) {
    int32_t rc = mavix_set_property("device.external.ext1.input", input);
    benchmark::DoNotOptimize(rc);
  }
  mx_variant_release(input);
  state.SetItemsProcessed(state.iterations());
}

void BM_GetPreference(benchmark::State& state) {
  for (auto _ : state) {
    mx_variant_s* v = mavix_get_property("preference.video.fps");
    benchmark::DoNotOptimize(v);
    mavix_variant_unref(v);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SetDeviceInput);
BENCHMARK(BM_GetPreference);

}  // namespace

int main(int argc, char** argv) {
  if (!start_engine())
    return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mavix_shutdown();
  return 0;
}
