// Load timing: where the start-up time goes (decoding pictures, uploading
// textures, loading scenes, loading modules), measured by scoped timers in
// the loaders, for the benchmarks and the log.
#pragma once

enum class LoadPhase { Decode, Upload, Scene, Module };

// Seconds spent in each phase since the last resetLoadTimes. A phase timed
// inside another (the textures a scene loads) counts for itself only.
struct LoadTimes {
    double decodeSeconds;
    double uploadSeconds;
    double sceneSeconds;
    double moduleSeconds;
};

void resetLoadTimes();
LoadTimes loadTimes();

// Times its own lifetime as `phase`, pausing the timer it runs inside.
// Main thread only.
class LoadTimer {
public:
    explicit LoadTimer(LoadPhase phase);
    ~LoadTimer();
    LoadTimer(const LoadTimer&) = delete;
    LoadTimer& operator=(const LoadTimer&) = delete;

private:
    LoadTimer* outer_;
    LoadPhase phase_;
    double resumed_;  // when this timer last started counting
};
