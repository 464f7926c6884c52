// Load timing: where the start-up time goes (decoding pictures, uploading
// textures, loading scenes, loading modules), measured by scoped timers in
// the loaders, for the benchmarks and the log.
#include "diag/load_timing.h"

#include <chrono>

namespace {

LoadTimes times{};
LoadTimer* innermost = nullptr;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double& total(LoadPhase phase) {
    switch (phase) {
    case LoadPhase::Decode:
        return times.decodeSeconds;
    case LoadPhase::Upload:
        return times.uploadSeconds;
    case LoadPhase::Scene:
        return times.sceneSeconds;
    case LoadPhase::Module:
        break;
    }
    return times.moduleSeconds;
}

}  // namespace

void resetLoadTimes() { times = LoadTimes{}; }

LoadTimes loadTimes() { return times; }

LoadTimer::LoadTimer(LoadPhase phase) : outer_(innermost), phase_(phase), resumed_(now()) {
    if (outer_) total(outer_->phase_) += resumed_ - outer_->resumed_;
    innermost = this;
}

LoadTimer::~LoadTimer() {
    const double end = now();
    total(phase_) += end - resumed_;
    innermost = outer_;
    if (outer_) outer_->resumed_ = end;
}
