// Keyframe tracks of the scene nodes: TCB Hermite splines for vectors,
// colours and scalars, accumulated quaternions for rotations, key easing.
#include "scene/splines.h"

#include "diag/misc.h"

#include <cmath>

namespace {

constexpr const char* kModule = "splines";

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kInvTwoPi = 0.15915494309189535;
// A relative key angle beyond this (2 pi - 1e-5) is a full spin, which the
// quaternions alone cannot tell from no turn at all.
constexpr double kFullSpin = 6.283175307179587;
// Length of the tangent vector that stands for a full spin.
constexpr float kSpinTangent = 6.2831855f;
constexpr double kDegreesPerRadian = 57.2957812;
// Added to a rotation key of a whole number of turns so that it stays
// recognisable as a spin.
constexpr float kWholeTurnNudge = 0.003f;

// Header flag bits of the optional key parameters.
constexpr unsigned kUseTension = 0x01;
constexpr unsigned kUseContinuity = 0x02;
constexpr unsigned kUseBias = 0x04;
constexpr unsigned kUseEaseTo = 0x08;
constexpr unsigned kUseEaseFrom = 0x10;

Vector3 xyz(const Quaternion& q) { return {q.x, q.y, q.z}; }
Quaternion fromXyz(const Vector3& v) { return {0.0f, v.x, v.y, v.z}; }

Quaternion scaled(const Quaternion& q, float k) { return {q.w * k, q.x * k, q.y * k, q.z * k}; }
Quaternion sum(const Quaternion& a, const Quaternion& b) { return {a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z}; }
float dot(const Quaternion& a, const Quaternion& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

Track* newTrack(int keyType, unsigned flags, int count) {
    Track* track = trackedArray<Track>(1, __LINE__, kModule);
    track->keyType = keyType;
    track->keyCount = count;
    track->keys = trackedArray<TrackKey>(count, __LINE__, kModule);
    track->repeat = (flags & 2u) ? 1 : 0;
    track->loop = ((flags & 3u) == 3u) ? 1 : 0;
    return track;
}

void copyHeader(const TrackKeyHeader& header, TrackKey& key) {
    key.frame = static_cast<float>(header.frame);
    if (header.flags & kUseTension) key.tension = header.tension;
    if (header.flags & kUseContinuity) key.continuity = header.continuity;
    if (header.flags & kUseBias) key.bias = header.bias;
    if (header.flags & kUseEaseTo) key.easeTo = header.easeTo;
    if (header.flags & kUseEaseFrom) key.easeFrom = header.easeFrom;
}

// lib3ds keeps the key time as a signed number; the file holds it unsigned.
TrackKeyHeader headerOf(const Lib3dsTcb& tcb) {
    return {static_cast<std::uint32_t>(tcb.frame), tcb.flags, tcb.tens, tcb.cont, tcb.bias, tcb.ease_to, tcb.ease_from};
}

template <typename Key>
int countKeys(const Key* key) {
    int count = 0;
    for (; key; key = key->next) ++count;
    return count;
}

// ---------------------------------------------------------------- tangents

// Tangents of key c between its neighbours p and n. Times that run backwards
// across the loop seam are moved on by wrapTime.
void innerTangents(const TrackKey& p, TrackKey& c, const TrackKey& n, float wrapTime) {
    float tp = p.frame, ti = c.frame, tn = n.frame;
    if (tp > ti) {
        ti += wrapTime;
        tn += wrapTime;
    } else if (ti > tn) {
        tn += wrapTime;
    }
    // Neighbours at the key's own time border only zero-length segments,
    // which evaluation holds; an even split stands in for 0/0 there.
    const float span = tn - tp;
    const float kin = (span != 0.0f) ? (ti - tp) / span : 0.5f;
    const float kout = (span != 0.0f) ? (tn - ti) / span : 0.5f;

    const Vector3 back = xyz(c.value) - xyz(p.value);
    const Vector3 fwd = xyz(n.value) - xyz(c.value);
    const float t = 1.0f - c.tension, cm = 1.0f - c.continuity, cp = 1.0f + c.continuity;
    const float bm = 1.0f - c.bias, bp = 1.0f + c.bias;
    c.inTangent = fromXyz(kin * (t * cm * bp * back + t * cp * bm * fwd));
    c.outTangent = fromXyz(kout * (t * cp * bp * back + t * cm * bm * fwd));
}

// Share of the near segment in the two segments from an end key, for the
// end tangents. Three keys at one time leave the end segment zero-length
// and never interpolated; the even-spacing share 0.25 replaces 0/0 there.
float endShare(float nearTime, float endTime, float farTime) {
    const float span = farTime - endTime;
    return (span != 0.0f) ? (nearTime - endTime) / (2.0f * span) : 0.25f;
}

void trackTangentsHermite(Track& track) {
    TrackKey* k = track.keys;
    const int last = track.keyCount - 1;
    if (track.keyCount == 2) {
        const Vector3 d = xyz(k[1].value) - xyz(k[0].value);
        k[0].outTangent = fromXyz(d * (1.0f - k[0].tension));
        k[1].inTangent = fromXyz(d * (1.0f - k[1].tension));
        return;
    }
    const float wrapTime = k[last].frame;
    for (int i = 1; i < last; ++i) innerTangents(k[i - 1], k[i], k[i + 1], wrapTime);
    if (track.loop) {
        innerTangents(k[last - 1], k[0], k[1], wrapTime);
        innerTangents(k[last - 1], k[last], k[1], wrapTime);
        return;
    }
    const float r = endShare(k[1].frame, k[0].frame, k[2].frame);
    k[0].outTangent = fromXyz((1.0f - k[0].tension) *
                              (1.5f * (xyz(k[1].value) - xyz(k[0].value)) - r * (xyz(k[2].value) - xyz(k[0].value))));
    const float r2 = endShare(k[last - 1].frame, k[last].frame, k[last - 2].frame);
    k[last].inTangent = fromXyz((1.0f - k[last].tension) * (1.5f * (xyz(k[last].value) - xyz(k[last - 1].value)) -
                                                            r2 * (xyz(k[last].value) - xyz(k[last - 2].value))));
}

// The neighbour's orientation as used for the logarithm of the difference
// to c: on the far side of c (negative dot product) it is replaced by its
// conjugate over its length.
Quaternion neighbourTowards(const Quaternion& q, const Quaternion& c) {
    if (dot(q, c) >= 0.0f) return q;
    float length = std::sqrt(dot(q, q));
    if (length == 0.0f) length = 1.0f;
    return {q.w / length, -q.x / length, -q.y / length, -q.z / length};
}

// Squad control points of rotation key c; either neighbour may be absent.
void trackTangentsRotation(const TrackKey* p, TrackKey& c, const TrackKey* n) {
    Quaternion gp = {0, 0, 0, 0}, gn = {0, 0, 0, 0};
    if (p) {
        if (std::fabs(c.angle - p->angle) > kFullSpin)
            gp = fromXyz(kSpinTangent * c.axis);
        else
            quatLnDif(neighbourTowards(p->value, c.value), c.value, gp);
    }
    if (n) {
        if (std::fabs(n->angle - c.angle) > kFullSpin)
            gn = fromXyz(kSpinTangent * n->axis);
        else
            quatLnDif(c.value, neighbourTowards(n->value, c.value), gn);
    }
    if (!p) gp = gn;
    if (!n) gn = gp;

    float fp = 1.0f, fn = 1.0f;
    if (p && n) {
        const float h = 0.5f * (n->frame - p->frame);
        // Neighbours at one time keep the unweighted factors instead of 0/0.
        if (h != 0.0f) {
            fp = (c.frame - p->frame) / h;
            fn = (n->frame - c.frame) / h;
        }
        const float a = std::fabs(c.continuity);
        fp = fp + a - a * fp;
        fn = fn + a - a * fn;
    }

    const float tm = 0.5f * (1.0f - c.tension);
    const float cm = 1.0f - c.continuity, cp = 1.0f + c.continuity;
    const float bm = 1.0f - c.bias, bp = 1.0f + c.bias;
    const float k1 = 1.0f - tm * cm * bp * fp;
    const float k2 = -tm * cp * bm * fp;
    const float k3 = tm * cp * bp * fn;
    const float k4 = tm * cm * bm * fn - 1.0f;

    Quaternion expIn, expOut;
    quatExp(scaled(sum(scaled(gp, k3), scaled(gn, k4)), 0.5f), expIn);
    quatExp(scaled(sum(scaled(gp, k1), scaled(gn, k2)), 0.5f), expOut);
    quatMultiply(c.value, expIn, c.inTangent);
    quatMultiply(c.value, expOut, c.outTangent);
}

// The keys hold the angles and axes as read, each relative to the previous
// key; turns them into running angles and absolute orientations, then
// computes the control points.
void finishRotationTrack(Track& track) {
    float angleSum = 0.0f;
    Quaternion orientation = {1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < track.keyCount; ++i) {
        TrackKey& key = track.keys[i];
        float a = key.angle;
        // The whole degrees tested in floating point: a huge angle has more
        // of them than any integer type holds.
        if (a > kPi && std::fmod(std::trunc(a * kDegreesPerRadian), 360.0f) == 0.0f) a += kWholeTurnNudge;
        angleSum += a;
        key.angle = angleSum;
        quatMultiply(orientation, quatFromAxisAngle(key.axis, a), orientation);
        key.value = orientation;
    }
    const int last = track.keyCount - 1;
    if (last < 1) return;
    for (int i = 1; i < last; ++i) trackTangentsRotation(&track.keys[i - 1], track.keys[i], &track.keys[i + 1]);
    trackTangentsRotation(nullptr, track.keys[0], &track.keys[1]);
    trackTangentsRotation(&track.keys[last - 1], track.keys[last], nullptr);
}

void finishHermiteTrack(Track& track) {
    if (track.keyCount > 1) trackTangentsHermite(track);
}

// ---------------------------------------------------------------- evaluation

const Track& checkedTrack(const Track* track, int keyType, int line) {
    if (!track) fatalError(line, kModule, "Null pointer !");
    if (track->keyType != keyType) fatalError(line, kModule, "Wrong keytype !");
    return *track;
}

// Where a frame falls: on key `index` (outside the keys, on a single key or
// in a zero-length segment, which holds its earlier key), or between key
// `index` and the next at eased parameter s.
struct KeySpot {
    int index;
    bool between;
    float s;
};

KeySpot locate(const Track& track, float frame) {
    const TrackKey* k = track.keys;
    const int last = track.keyCount - 1;
    if (last == 0) return {0, false, 0.0f};
    const float first = k[0].frame, end = k[last].frame;
    if (track.loop || track.repeat) {
        const float span = end - first;
        if (span == 0.0f) return {0, false, 0.0f};
        // Wraps relative to the first key, so a frame inside the keys stays
        // where it is; frames before the first key keep their sign and hold.
        frame = first + std::fmod(frame - first, span);
    }
    if (frame < first) return {0, false, 0.0f};
    if (frame > end) return {last, false, 0.0f};
    int i = 0;
    while (i < last - 1 && k[i + 1].frame < frame) ++i;
    const float length = k[i + 1].frame - k[i].frame;
    if (length == 0.0f) return {i, false, 0.0f};
    const float t = (frame - k[i].frame) / length;
    return {i, true, easeCurve(t, k[i].easeFrom, k[i + 1].easeTo)};
}

Vector3 evalHermite(const Track& track, float frame) {
    const KeySpot spot = locate(track, frame);
    const TrackKey& a = track.keys[spot.index];
    if (!spot.between) return xyz(a.value);
    const TrackKey& b = track.keys[spot.index + 1];
    const float s = spot.s, s2 = s * s, s3 = s2 * s;
    const float h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    const float h2 = -2.0f * s3 + 3.0f * s2;
    const float h3 = s3 - 2.0f * s2 + s;
    const float h4 = s3 - s2;
    return h1 * xyz(a.value) + h2 * xyz(b.value) + h3 * xyz(a.outTangent) + h4 * xyz(b.inTangent);
}

float clampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

using Interpolator = void (*)(const Quaternion&, const Quaternion&, float, float, Quaternion&);

}  // namespace

// ---------------------------------------------------------------- building

Track* trackCreateVector(unsigned flags, int count, const TrackKeyHeader* headers, const Vector3* values) {
    if (count < 1 || !headers || !values) fatalError(__LINE__, kModule, "Null pointer !");
    Track* track = newTrack(kTrackVector, flags, count);
    for (int i = 0; i < count; ++i) {
        copyHeader(headers[i], track->keys[i]);
        track->keys[i].value = fromXyz(values[i]);
    }
    finishHermiteTrack(*track);
    return track;
}

Track* trackCreateScalar(unsigned flags, int count, const TrackKeyHeader* headers, const float* values) {
    if (count < 1 || !headers || !values) fatalError(__LINE__, kModule, "Null pointer !");
    Track* track = newTrack(kTrackScalar, flags, count);
    for (int i = 0; i < count; ++i) {
        copyHeader(headers[i], track->keys[i]);
        track->keys[i].value.x = values[i];
    }
    finishHermiteTrack(*track);
    return track;
}

Track* trackCreateRotation(unsigned flags, int count, const TrackKeyHeader* headers, const RotationKey* keys) {
    if (count < 1 || !headers || !keys) fatalError(__LINE__, kModule, "Null pointer !");
    Track* track = newTrack(kTrackRotation, flags, count);
    for (int i = 0; i < count; ++i) {
        copyHeader(headers[i], track->keys[i]);
        track->keys[i].angle = keys[i].angle;
        track->keys[i].axis = keys[i].axis;
    }
    finishRotationTrack(*track);
    return track;
}

Track* trackCreateVector(const Lib3dsLin3Track* source) {
    if (!source || !source->keyL) fatalError(__LINE__, kModule, "Null pointer !");
    Track* track = newTrack(kTrackVector, source->flags, countKeys(source->keyL));
    TrackKey* key = track->keys;
    for (const Lib3dsLin3Key* k = source->keyL; k; k = k->next, ++key) {
        copyHeader(headerOf(k->tcb), *key);
        key->value = {0.0f, k->value[0], k->value[1], k->value[2]};
    }
    finishHermiteTrack(*track);
    return track;
}

Track* trackCreateScalar(const Lib3dsLin1Track* source) {
    if (!source || !source->keyL) fatalError(__LINE__, kModule, "Null pointer !");
    Track* track = newTrack(kTrackScalar, source->flags, countKeys(source->keyL));
    TrackKey* key = track->keys;
    for (const Lib3dsLin1Key* k = source->keyL; k; k = k->next, ++key) {
        copyHeader(headerOf(k->tcb), *key);
        key->value.x = k->value;
    }
    finishHermiteTrack(*track);
    return track;
}

Track* trackCreateRotation(const Lib3dsQuatTrack* source) {
    if (!source || !source->keyL) fatalError(__LINE__, kModule, "Null pointer !");
    Track* track = newTrack(kTrackRotation, source->flags, countKeys(source->keyL));
    TrackKey* key = track->keys;
    for (const Lib3dsQuatKey* k = source->keyL; k; k = k->next, ++key) {
        copyHeader(headerOf(k->tcb), *key);
        key->angle = k->angle;
        key->axis = {k->axis[0], k->axis[1], k->axis[2]};
    }
    finishRotationTrack(*track);
    return track;
}

Track* trackCreateMorph(const Lib3dsMorphTrack* source) {
    if (!source || !source->keyL) fatalError(__LINE__, kModule, "Null pointer !");
    Track* track = newTrack(kTrackScalar, source->flags, countKeys(source->keyL));
    int index = 0;
    for (const Lib3dsMorphKey* k = source->keyL; k; k = k->next, ++index) {
        copyHeader(headerOf(k->tcb), track->keys[index]);
        track->keys[index].value.x = static_cast<float>(index);
    }
    finishHermiteTrack(*track);
    return track;
}

void trackFree(Track* track) {
    if (!track) return;
    trackedFree(track->keys, __LINE__, kModule);
    trackedFree(track, __LINE__, kModule);
}

// ---------------------------------------------------------------- evaluation

Vector3 trackEvalVector(float frame, const Track* track) {
    return evalHermite(checkedTrack(track, kTrackVector, __LINE__), frame);
}

Vector3 trackEvalColor(float frame, const Track* track) {
    const Vector3 c = evalHermite(checkedTrack(track, kTrackVector, __LINE__), frame);
    return {clampUnit(c.x), clampUnit(c.y), clampUnit(c.z)};
}

float trackEvalScalar(float frame, const Track* track) {
    return evalHermite(checkedTrack(track, kTrackScalar, __LINE__), frame).x;
}

void trackEvalRotation(float frame, const Track* track, Matrix& out) {
    const Track& checked = checkedTrack(track, kTrackRotation, __LINE__);
    const KeySpot spot = locate(checked, frame);
    const TrackKey& a = checked.keys[spot.index];
    if (!spot.between) {
        quatToMatrixNormalized(a.value, out);
        return;
    }
    const TrackKey& b = checked.keys[spot.index + 1];
    // Whole turns of the segment travel as extra spins; the remainder picks
    // the short-arc interpolator for up to a quarter turn.
    const double d = b.angle - a.angle;
    const double spins = (d > 0.0) ? std::floor(d * kInvTwoPi) : std::ceil(d * kInvTwoPi);
    const double rest = d - spins * kTwoPi;
    const Interpolator interpolate = (std::fabs(rest) <= kHalfPi) ? quatSlerpShortest : quatSlerp;
    const float m = static_cast<float>(spins), s = spot.s;
    Quaternion q1, q2, q;
    interpolate(a.value, b.value, s, m, q1);
    interpolate(a.outTangent, b.inTangent, s, m, q2);
    interpolate(q1, q2, 2.0f * s * (1.0f - s), 0.0f, q);
    quatToMatrixNormalized(q, out);
}

float easeCurve(float t, float a, float b) {
    const float s = a + b;
    if (s == 0.0f) return t;
    if (s > 1.0f) {
        a /= s;
        b /= s;
    }
    const float k = 1.0f / (2.0f - a - b);
    if (t < a) return (k / a) * t * t;
    if (t < 1.0f - b) return k * (2.0f * t - a);
    // With no ease-to this branch is reached only at the segment's end,
    // where the curve is 1; k / b would make it 0 * infinity.
    if (b == 0.0f) return 1.0f;
    const float u = 1.0f - t;
    return 1.0f - (k / b) * u * u;
}
