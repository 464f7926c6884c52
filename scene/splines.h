// Keyframe tracks of the scene nodes: TCB Hermite splines for vectors,
// colours and scalars, accumulated quaternions for rotations, key easing.
#pragma once

#include "math/matrix.h"
#include "math/quaternion.h"
#include "math/vector3.h"

#include <lib3ds/tracks.h>

#include <cstdint>

// Values of Track::keyType.
constexpr int kTrackVector = 1;    // three components: positions, scales, colours
constexpr int kTrackScalar = 2;    // one component in value.x: FOV, roll, hot spot, morph index
constexpr int kTrackRotation = 3;  // accumulated absolute quaternions

// One key with its spline data; every field not set by the builders is zero.
struct TrackKey {
    float frame;
    // Vector tracks use x, y, z; scalar tracks x; rotation tracks hold the
    // absolute orientation reached at this key.
    Quaternion value;
    // Hermite tangents (x, y, z) for vector and scalar tracks, full
    // quaternions (squad control points) for rotation tracks.
    Quaternion inTangent;
    Quaternion outTangent;
    // Rotation tracks: sum of all key angles up to this key, in radians, and
    // this key's own axis as read.
    float angle;
    Vector3 axis;
    float tension, continuity, bias;
    float easeTo, easeFrom;
};
static_assert(sizeof(TrackKey) == 22 * sizeof(float), "TrackKey must be 22 packed floats");

// One animated property. Keys ascend by frame. Both `repeat` and `loop` wrap
// the evaluated frame into the key range; `loop` also joins the ends when
// vector and scalar tangents are computed.
struct Track {
    int keyType;
    int keyCount;  // at least 1
    TrackKey* keys;
    int repeat;  // 1 when the flag word has bit value 2
    int loop;    // 1 when the flag word's low two bits are 3
};

// A key header as stored in the keyframer data: a value among tension,
// continuity, bias, ease to and ease from counts only when its bit is set in
// `flags` (0x01, 0x02, 0x04, 0x08, 0x10 in that order).
struct TrackKeyHeader {
    std::uint32_t frame;
    std::uint16_t flags;
    float tension, continuity, bias, easeTo, easeFrom;
};

// A rotation key as stored: the rotation relative to the previous key.
struct RotationKey {
    float angle;  // radians
    Vector3 axis;
};

// ---------------------------------------------------------------- building

// Each builder copies what it needs; the arguments stay the caller's. The
// returned track is the caller's and is released with trackFree. `flags` is
// the track flag word of the keyframer data. A count below 1 or a missing
// array is the fatal error "Null pointer !".
Track* trackCreateVector(unsigned flags, int count, const TrackKeyHeader* headers, const Vector3* values);
Track* trackCreateScalar(unsigned flags, int count, const TrackKeyHeader* headers, const float* values);
Track* trackCreateRotation(unsigned flags, int count, const TrackKeyHeader* headers, const RotationKey* keys);

// The same from lib3ds key lists: the list, its keys and their values are
// read only and stay owned by lib3ds (the node record); the returned track is
// the caller's and is released with trackFree. The track's `flags` word is
// taken as stored in the file (2 repeat, 3 loop). A missing track or an empty
// key list is the fatal error "Null pointer !", so a caller with an optional
// track checks `keyL` first.
Track* trackCreateVector(const Lib3dsLin3Track* track);
Track* trackCreateScalar(const Lib3dsLin1Track* track);
Track* trackCreateRotation(const Lib3dsQuatTrack* track);
// Scalar track over the morph keys whose values are the key indices 0, 1, 2...
Track* trackCreateMorph(const Lib3dsMorphTrack* track);

// Frees the keys and the track; null is ignored.
void trackFree(Track* track);

// ---------------------------------------------------------------- evaluation

// Each evaluation takes any frame, wraps it for repeating and looping
// tracks, holds the end values outside the keys and allocates nothing. A
// missing track is the fatal error "Null pointer !", a track of another kind
// "Wrong keytype !".
Vector3 trackEvalVector(float frame, const Track* track);
// As trackEvalVector with each component clamped to 0..1.
Vector3 trackEvalColor(float frame, const Track* track);
float trackEvalScalar(float frame, const Track* track);
// out := the rotation matrix at `frame`, zero translation.
void trackEvalRotation(float frame, const Track* track, Matrix& out);

// The time warp inside a segment for t in 0..1: a is the ease-from of the
// segment's first key, b the ease-to of its second key.
float easeCurve(float t, float a, float b);
