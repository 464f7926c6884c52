// Tests of the keyframe tracks: ease curve, Hermite and rotation tangents,
// evaluation with wrapping and held ends, degenerate keys, lib3ds key lists.
#include "scene/splines.h"

#include "diag/misc.h"
#include "math/matrix.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTol = 1e-4f;

constexpr unsigned kNoWrap = 0;
constexpr unsigned kRepeat = 2;
constexpr unsigned kLoop = 3;

constexpr std::uint16_t kTension = 0x01, kContinuity = 0x02, kBias = 0x04, kEaseTo = 0x08, kEaseFrom = 0x10;

struct TrackDeleter {
    void operator()(Track* track) const { trackFree(track); }
};
using TrackPtr = std::unique_ptr<Track, TrackDeleter>;

TrackKeyHeader key(std::uint32_t frame, std::uint16_t flags = 0, float tension = 0, float continuity = 0,
                   float bias = 0, float easeTo = 0, float easeFrom = 0) {
    return {frame, flags, tension, continuity, bias, easeTo, easeFrom};
}

TrackPtr vectorTrack(unsigned flags, const std::vector<TrackKeyHeader>& headers, const std::vector<Vector3>& values) {
    return TrackPtr(trackCreateVector(flags, static_cast<int>(headers.size()), headers.data(), values.data()));
}

TrackPtr scalarTrack(unsigned flags, const std::vector<TrackKeyHeader>& headers, const std::vector<float>& values) {
    return TrackPtr(trackCreateScalar(flags, static_cast<int>(headers.size()), headers.data(), values.data()));
}

TrackPtr rotationTrack(unsigned flags, const std::vector<TrackKeyHeader>& headers,
                       const std::vector<RotationKey>& keys) {
    return TrackPtr(trackCreateRotation(flags, static_cast<int>(headers.size()), headers.data(), keys.data()));
}

const Vector3 kZ = {0, 0, 1};

Quaternion rotZ(float angle) { return {std::cos(angle / 2), 0, 0, std::sin(angle / 2)}; }

void expectVectorNear(const Vector3& v, const Vector3& expected, float tol = kTol) {
    EXPECT_NEAR(v.x, expected.x, tol);
    EXPECT_NEAR(v.y, expected.y, tol);
    EXPECT_NEAR(v.z, expected.z, tol);
}

void expectQuatNear(const Quaternion& q, const Quaternion& expected, float tol = kTol) {
    EXPECT_NEAR(q.w, expected.w, tol);
    EXPECT_NEAR(q.x, expected.x, tol);
    EXPECT_NEAR(q.y, expected.y, tol);
    EXPECT_NEAR(q.z, expected.z, tol);
}

// The track's rotation at `frame` must be the turn by `angle` about z.
void expectRotationZ(const Track* track, float frame, float angle, float tol = kTol) {
    Matrix m;
    std::memset(&m, 0x7f, sizeof m);
    trackEvalRotation(frame, track, m);
    const float c = std::cos(angle), s = std::sin(angle);
    const float expected[12] = {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0};
    const float* actual = &m.xx;
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i << " at frame " << frame;
}

Vector3 xyz(const Quaternion& q) { return {q.x, q.y, q.z}; }
Vector3 tangentIn(const Track* track, int i) { return xyz(track->keys[i].inTangent); }
Vector3 tangentOut(const Track* track, int i) { return xyz(track->keys[i].outTangent); }

// ---------------------------------------------------------------- ease curve

TEST(EaseCurve, HandComputedCases) {
    struct Case {
        float t, a, b, expected;
    };
    const Case cases[] = {
        // No ease: the identity.
        {0.3f, 0, 0, 0.3f},
        {0.77f, 0, 0, 0.77f},
        // Ease from 0.5 only: k = 2/3; parabola up to 0.5, then a line.
        {0.25f, 0.5f, 0, 0.0833333f},
        {0.75f, 0.5f, 0, 0.6666667f},
        {1.0f, 0.5f, 0, 1.0f},  // segment end without ease-to: 1, not 0 * infinity
        // Ease to 0.5 only: a line, then the closing parabola.
        {0.25f, 0, 0.5f, 0.3333333f},
        {0.75f, 0, 0.5f, 0.9166667f},
        {0.0f, 0, 0.5f, 0.0f},
        // Both 1: normalised to 0.5 each, k = 1.
        {0.25f, 1, 1, 0.125f},
        {0.5f, 1, 1, 0.5f},
        {0.75f, 1, 1, 0.875f},
        // Both 0.25: symmetric, k = 2/3.
        {0.5f, 0.25f, 0.25f, 0.5f},
        {0.0f, 0.25f, 0.25f, 0.0f},
        {1.0f, 0.25f, 0.25f, 1.0f},
        {0.125f, 0.25f, 0.25f, 0.0416667f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(easeCurve(c.t, c.a, c.b), c.expected, 1e-6f) << "t " << c.t << " a " << c.a << " b " << c.b;
}

// ---------------------------------------------------------------- building

TEST(TrackBuild, CopiesKeysFlagsAndOnlyTheFlaggedParameters) {
    const std::vector<TrackKeyHeader> headers = {
        key(0, kTension | kEaseFrom, 0.25f, 0.5f, 0.75f, 0.125f, 0.375f),  // continuity, bias, ease-to ignored
        key(7, kContinuity | kBias | kEaseTo, 0.25f, -0.5f, 0.75f, 0.125f, 0.375f),
    };
    const TrackPtr track = vectorTrack(kLoop, headers, {{1, 2, 3}, {4, 5, 6}});
    ASSERT_TRUE(track);
    EXPECT_EQ(track->keyType, kTrackVector);
    EXPECT_EQ(track->keyCount, 2);
    EXPECT_EQ(track->repeat, 1);
    EXPECT_EQ(track->loop, 1);

    const TrackKey& k0 = track->keys[0];
    EXPECT_EQ(k0.frame, 0.0f);
    expectQuatNear(k0.value, {0, 1, 2, 3}, 0);
    EXPECT_EQ(k0.tension, 0.25f);
    EXPECT_EQ(k0.continuity, 0.0f);
    EXPECT_EQ(k0.bias, 0.0f);
    EXPECT_EQ(k0.easeTo, 0.0f);
    EXPECT_EQ(k0.easeFrom, 0.375f);

    const TrackKey& k1 = track->keys[1];
    EXPECT_EQ(k1.frame, 7.0f);
    EXPECT_EQ(k1.tension, 0.0f);
    EXPECT_EQ(k1.continuity, -0.5f);
    EXPECT_EQ(k1.bias, 0.75f);
    EXPECT_EQ(k1.easeTo, 0.125f);
    EXPECT_EQ(k1.easeFrom, 0.0f);
}

TEST(TrackBuild, FlagWordSetsRepeatAndLoop) {
    struct Case {
        unsigned flags;
        int repeat, loop;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {0x40 | 2, 1, 0}, {0x40 | 3, 1, 1}};
    for (const Case& c : cases) {
        const TrackPtr track = scalarTrack(c.flags, {key(0)}, {1.0f});
        EXPECT_EQ(track->repeat, c.repeat) << "flags " << c.flags;
        EXPECT_EQ(track->loop, c.loop) << "flags " << c.flags;
    }
}

TEST(TrackBuild, FreeReleasesEveryBlock) {
    const int before = allocLiveCount();
    const std::vector<TrackKeyHeader> headers = {key(0), key(10), key(20)};
    const std::vector<Vector3> values = {{1, 1, 1}};
    const std::vector<RotationKey> turns = {{0, kZ}, {1, kZ}, {1, kZ}};
    Track* vector = trackCreateVector(0, 1, headers.data(), values.data());
    Track* rotation = trackCreateRotation(0, 3, headers.data(), turns.data());
    EXPECT_EQ(allocLiveCount(), before + 4);
    trackFree(vector);
    trackFree(rotation);
    trackFree(nullptr);
    EXPECT_EQ(allocLiveCount(), before);
}

// ---------------------------------------------------------------- Hermite tracks

// With tension 0 the two tangents equal the key difference and the segment
// is a straight line at even speed.
TEST(TrackHermite, TwoKeysWithoutTensionInterpolateLinearly) {
    const TrackPtr track = vectorTrack(kNoWrap, {key(0), key(10)}, {{0, 0, 0}, {10, 20, -4}});
    expectVectorNear(tangentOut(track.get(), 0), {10, 20, -4});
    expectVectorNear(tangentIn(track.get(), 1), {10, 20, -4});
    expectVectorNear(trackEvalVector(5, track.get()), {5, 10, -2});
    expectVectorNear(trackEvalVector(2.5f, track.get()), {2.5f, 5, -1});
    expectVectorNear(trackEvalVector(7.5f, track.get()), {7.5f, 15, -3});
}

// Two keys from 0 to 10 at frames 0 and 10, evaluated at a quarter of the way.
TEST(TrackHermite, TwoKeyTensionAndEase) {
    struct Case {
        const char* name;
        TrackKeyHeader first, second;
        float frame, expected;
    };
    const Case cases[] = {
        // Zero tangents: the Hermite weight h2 = 0.15625 at s = 0.25.
        {"full tension", key(0, kTension, 1), key(10, kTension, 1), 2.5f, 1.5625f},
        // Half tension halves the tangents: h2 + 0.5 (h3 + h4) = 0.203125.
        {"half tension", key(0, kTension, 0.5f), key(10, kTension, 0.5f), 2.5f, 2.03125f},
        // Tension present without its flag bit is ignored.
        {"unflagged tension", key(0, 0, 1), key(10, 0, 1), 2.5f, 2.5f},
        // Ease-from 0.5 on the first key: s = easeCurve(0.25, 0.5, 0) = 1/12.
        {"ease from", key(0, kEaseFrom, 0, 0, 0, 0, 0.5f), key(10), 2.5f, 0.8333333f},
        // The segment's own ease-to is the second key's; the first key's
        // ease-to and the second key's ease-from belong to other segments.
        {"ease to", key(0, kEaseTo, 0, 0, 0, 0.5f), key(10, kEaseTo | kEaseFrom, 0, 0, 0, 0.5f, 0.9f), 7.5f,
         9.1666667f},
        {"other segments' ease", key(0, kEaseTo, 0, 0, 0, 0.5f), key(10, kEaseFrom, 0, 0, 0, 0, 0.9f), 2.5f, 2.5f},
        // Exactly on the second key with ease-from but no ease-to.
        {"eased segment end", key(0, kEaseFrom, 0, 0, 0, 0, 0.5f), key(10), 10.0f, 10.0f},
    };
    for (const Case& c : cases) {
        const TrackPtr track = scalarTrack(kNoWrap, {c.first, c.second}, {0.0f, 10.0f});
        EXPECT_NEAR(trackEvalScalar(c.frame, track.get()), c.expected, kTol) << c.name;
    }
}

// Keys at frames 0, 10 and 30 with values along (1, 2, -1): 0, 10 and 40
// times that direction. Unequal spacing gives kin = 1/3, kout = 2/3 at the
// middle key, whose back and forward differences are 10 and 30.
TEST(TrackHermite, TcbTangentsOfThreeKeys) {
    struct Case {
        float tension, continuity, bias;
        float in, out;  // middle key, along (1, 2, -1)
    };
    const Case cases[] = {
        {0, 0, 0, 13.333333f, 26.666667f},      // 1/3 * 40, 2/3 * 40
        {1, 0, 0, 0, 0},                         // full tension flattens
        {0.5f, 0.5f, -0.5f, 11.666667f, 10.0f},  // 1/3 (0.125*10 + 1.125*30), 2/3 (0.375*10 + 0.375*30)
        {0, 0, 1, 6.666667f, 13.333333f},        // bias 1: only the back difference, doubled
        {0, -1, 0, 6.666667f, 40.0f},            // continuity -1: in from back, out from forward, doubled
    };
    const Vector3 dir = {1, 2, -1};
    for (const Case& c : cases) {
        const std::vector<TrackKeyHeader> headers = {
            key(0), key(10, kTension | kContinuity | kBias, c.tension, c.continuity, c.bias), key(30)};
        const TrackPtr track = vectorTrack(kNoWrap, headers, {0 * dir, 10 * dir, 40 * dir});
        SCOPED_TRACE(testing::Message() << "T " << c.tension << " C " << c.continuity << " B " << c.bias);
        expectVectorNear(tangentIn(track.get(), 1), c.in * dir);
        expectVectorNear(tangentOut(track.get(), 1), c.out * dir);
        // End keys: r = 10 / 60 gives 1.5 * 10 - 40 / 6; r' = 20 / 60 gives
        // 1.5 * 30 - 40 / 3. The outer tangents stay zero.
        expectVectorNear(tangentOut(track.get(), 0), 8.333333f * dir);
        expectVectorNear(tangentIn(track.get(), 2), 31.666667f * dir);
        expectVectorNear(tangentIn(track.get(), 0), {0, 0, 0}, 0);
        expectVectorNear(tangentOut(track.get(), 2), {0, 0, 0}, 0);
        // Midway through the first segment the Hermite weights are 0.5, 0.5,
        // 0.125 and -0.125.
        expectVectorNear(trackEvalVector(5, track.get()), (5 + 0.125f * (8.333333f - c.in)) * dir);
    }
}

TEST(TrackHermite, EndKeyTensionScalesTheEndTangents) {
    const TrackPtr track = scalarTrack(kNoWrap, {key(0, kTension, 0.5f), key(10), key(30, kTension, 0.75f)},
                                       {0.0f, 10.0f, 40.0f});
    EXPECT_NEAR(track->keys[0].outTangent.x, 0.5f * 8.333333f, kTol);
    EXPECT_NEAR(track->keys[2].inTangent.x, 0.25f * 31.666667f, kTol);
}

// Keys at frames 0, 10, 20, 30 with values 0, 10, 30, 0. With the loop flag
// both end keys take the neighbours across the seam (key 2 before, key 1
// after, times moved on by 30): kin = kout = 0.5, back = -30, forward = 10.
TEST(TrackHermite, LoopJoinsTheEndTangents) {
    struct Case {
        unsigned flags;
        float firstOut, lastIn;
    };
    const Case cases[] = {
        {kNoWrap, 7.5f, -42.5f},  // 1.5 * 10 - 0.25 * 30 and 1.5 * -30 - 0.25 * -10
        {kRepeat, 7.5f, -42.5f},
        {kLoop, -10.0f, -10.0f},
    };
    for (const Case& c : cases) {
        const TrackPtr track = scalarTrack(c.flags, {key(0), key(10), key(20), key(30)}, {0, 10, 30, 0});
        EXPECT_NEAR(track->keys[0].outTangent.x, c.firstOut, kTol) << "flags " << c.flags;
        EXPECT_NEAR(track->keys[3].inTangent.x, c.lastIn, kTol) << "flags " << c.flags;
        if (c.flags == kLoop) {
            EXPECT_NEAR(track->keys[0].inTangent.x, -10.0f, kTol);
            EXPECT_NEAR(track->keys[3].outTangent.x, -10.0f, kTol);
        }
    }
}

// ---------------------------------------------------------------- evaluation range

TEST(TrackEval, WrapsOrHoldsOutsideTheKeys) {
    // Keys at 0, 10, 20, 30 with values 0, 10, 30, 0.
    const auto at = [](unsigned flags, float frame) {
        const TrackPtr track = scalarTrack(flags, {key(0), key(10), key(20), key(30)}, {0, 10, 30, 0});
        return trackEvalScalar(frame, track.get());
    };
    struct Case {
        unsigned flags;
        float frame, sameAs;
    };
    const Case cases[] = {
        {kNoWrap, -5, 0}, {kNoWrap, 45, 30}, {kNoWrap, 1e6f, 30},
        {kRepeat, 35, 5}, {kRepeat, 97, 7},  {kRepeat, 30, 0}, {kRepeat, -5, 0}, {kRepeat, -25, 0},
        {kLoop, 35, 5},   {kLoop, 62.5f, 2.5f}, {kLoop, -3, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(at(c.flags, c.frame), at(c.flags, c.sameAs), kTol) << "flags " << c.flags << " frame " << c.frame;
    // The values held outside are the end keys' own.
    EXPECT_EQ(at(kNoWrap, 45), 0.0f);
    EXPECT_EQ(at(kRepeat, -5), 0.0f);
    EXPECT_NE(at(kRepeat, 35), 0.0f);
}

TEST(TrackEval, HoldsTheEndValuesOfAnUnwrappedTrack) {
    const TrackPtr track = vectorTrack(kNoWrap, {key(10), key(20)}, {{1, 2, 3}, {4, 5, 6}});
    expectVectorNear(trackEvalVector(0, track.get()), {1, 2, 3}, 0);
    expectVectorNear(trackEvalVector(9.99f, track.get()), {1, 2, 3}, 0);
    expectVectorNear(trackEvalVector(10, track.get()), {1, 2, 3});
    expectVectorNear(trackEvalVector(20, track.get()), {4, 5, 6});
    expectVectorNear(trackEvalVector(20.01f, track.get()), {4, 5, 6}, 0);
    expectVectorNear(trackEvalVector(-1e6f, track.get()), {1, 2, 3}, 0);
}

// A repeating track whose first key is not at frame 0 wraps relative to that
// key: frames inside the keys evaluate as on an unwrapped track.
TEST(TrackEval, WrapIsRelativeToTheFirstKey) {
    const TrackPtr plain = scalarTrack(kNoWrap, {key(10), key(20), key(30)}, {0, 5, 40});
    const TrackPtr repeating = scalarTrack(kRepeat, {key(10), key(20), key(30)}, {0, 5, 40});
    for (float frame : {10.0f, 15.0f, 22.5f, 29.0f})
        EXPECT_NEAR(trackEvalScalar(frame, repeating.get()), trackEvalScalar(frame, plain.get()), kTol) << frame;
    EXPECT_NEAR(trackEvalScalar(35, repeating.get()), trackEvalScalar(15, plain.get()), kTol);
    EXPECT_NEAR(trackEvalScalar(52.5f, repeating.get()), trackEvalScalar(12.5f, plain.get()), kTol);
    EXPECT_EQ(trackEvalScalar(5, repeating.get()), 0.0f);
}

TEST(TrackEval, SingleKeyTracksAreConstant) {
    const TrackPtr vector = vectorTrack(kNoWrap, {key(5)}, {{1, -2, 3}});
    const TrackPtr scalar = scalarTrack(kRepeat, {key(5)}, {0.75f});
    const TrackPtr color = vectorTrack(kLoop, {key(5)}, {{0.5f, 2, -1}});
    const TrackPtr rotation = rotationTrack(kNoWrap, {key(5)}, {{kPi / 2, kZ}});
    for (float frame : {-100.0f, 0.0f, 5.0f, 7.5f, 1e6f}) {
        expectVectorNear(trackEvalVector(frame, vector.get()), {1, -2, 3}, 0);
        EXPECT_EQ(trackEvalScalar(frame, scalar.get()), 0.75f);
        expectVectorNear(trackEvalColor(frame, color.get()), {0.5f, 1, 0}, 0);
        expectRotationZ(rotation.get(), frame, kPi / 2);
    }
}

TEST(TrackEval, ColorClampsEachComponent) {
    struct Case {
        float frame;
        Vector3 vector, color;
    };
    // Keys (1.2, -0.1, 0.5) at 0 and (-0.8, 1.9, 0.5) at 10; linear between.
    const Case cases[] = {
        {0, {1.2f, -0.1f, 0.5f}, {1, 0, 0.5f}},
        {5, {0.2f, 0.9f, 0.5f}, {0.2f, 0.9f, 0.5f}},
        {10, {-0.8f, 1.9f, 0.5f}, {0, 1, 0.5f}},
    };
    const TrackPtr track = vectorTrack(kNoWrap, {key(0), key(10)}, {{1.2f, -0.1f, 0.5f}, {-0.8f, 1.9f, 0.5f}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        expectVectorNear(trackEvalVector(c.frame, track.get()), c.vector);
        expectVectorNear(trackEvalColor(c.frame, track.get()), c.color);
    }
}

// ---------------------------------------------------------------- degenerate keys

// Keys sharing a frame and wrapped tracks without a span hold the earlier
// key's value; nothing turns into NaN.
TEST(TrackDegenerate, SharedFramesHoldTheEarlierKey) {
    struct Case {
        const char* name;
        unsigned flags;
        std::vector<std::uint32_t> frames;
        float frame, expected;
    };
    const Case cases[] = {
        {"two keys at one frame, on it", kNoWrap, {10, 10}, 10, 1},
        {"two keys at one frame, after", kNoWrap, {10, 10}, 11, 2},
        {"three keys at one frame", kNoWrap, {5, 5, 5}, 5, 1},
        {"three keys at one frame, after", kNoWrap, {5, 5, 5}, 6, 3},
        {"looped keys at one frame", kLoop, {5, 5, 5}, 5, 1},
        {"zero span, repeat", kRepeat, {5, 5, 5}, 100, 1},
        {"zero span, loop, before", kLoop, {5, 5}, -3, 1},
        {"inner pair, on it", kNoWrap, {0, 10, 10, 20}, 10, 2},
        // Between keys 3 and 4 (frames 10, 20) with out 2 and in 0.5.
        {"inner pair, after", kNoWrap, {0, 10, 10, 20}, 15, 3.6875f},
    };
    for (const Case& c : cases) {
        std::vector<TrackKeyHeader> headers;
        std::vector<float> values;
        for (std::uint32_t frame : c.frames) {
            headers.push_back(key(frame));
            values.push_back(static_cast<float>(values.size() + 1));
        }
        const TrackPtr track = scalarTrack(c.flags, headers, values);
        for (int i = 0; i < track->keyCount; ++i) {
            EXPECT_TRUE(std::isfinite(track->keys[i].inTangent.x)) << c.name << " key " << i;
            EXPECT_TRUE(std::isfinite(track->keys[i].outTangent.x)) << c.name << " key " << i;
        }
        EXPECT_NEAR(trackEvalScalar(c.frame, track.get()), c.expected, kTol) << c.name;
    }
}

TEST(TrackDegenerate, RotationKeysAtOneFrameHoldTheEarlierKey) {
    const TrackPtr pair = rotationTrack(kNoWrap, {key(10), key(10)}, {{kPi / 2, kZ}, {kPi / 2, kZ}});
    expectRotationZ(pair.get(), 10, kPi / 2);
    expectRotationZ(pair.get(), 11, kPi);

    const TrackPtr triple = rotationTrack(kRepeat, {key(4), key(4), key(4)}, {{0.5f, kZ}, {0.5f, kZ}, {0.5f, kZ}});
    for (int i = 0; i < 3; ++i) {
        const Quaternion& in = triple->keys[i].inTangent;
        const Quaternion& out = triple->keys[i].outTangent;
        EXPECT_TRUE(std::isfinite(in.w) && std::isfinite(in.z) && std::isfinite(out.w) && std::isfinite(out.z)) << i;
    }
    for (float frame : {0.0f, 4.0f, 50.0f}) expectRotationZ(triple.get(), frame, 0.5f);
}

// ---------------------------------------------------------------- rotations

TEST(TrackRotation, KeysAccumulateAnglesAndOrientations) {
    const Vector3 x = {1, 0, 0};
    const TrackPtr track = rotationTrack(kNoWrap, {key(0), key(10), key(20)}, {{0.5f, kZ}, {0.25f, kZ}, {kPi, x}});
    EXPECT_NEAR(track->keys[0].angle, 0.5f, 1e-6f);
    EXPECT_NEAR(track->keys[1].angle, 0.75f, 1e-6f);
    EXPECT_NEAR(track->keys[2].angle, 0.75f + kPi, 1e-6f);
    expectVectorNear(track->keys[2].axis, x, 0);
    expectQuatNear(track->keys[0].value, rotZ(0.5f));
    expectQuatNear(track->keys[1].value, rotZ(0.75f));
    // rotZ(0.75) followed by a half turn about x: (c, 0, 0, s) * (0, 1, 0, 0).
    expectQuatNear(track->keys[2].value, {0, std::cos(0.375f), std::sin(0.375f), 0});
}

// A key of a whole number of turns above pi is raised by 0.003 so that it
// still reads as a spin.
TEST(TrackRotation, WholeTurnKeysAreNudged) {
    struct Case {
        float angle, stored;
    };
    const Case cases[] = {
        {2 * kPi, 2 * kPi + 0.003f},
        {4 * kPi, 4 * kPi + 0.003f},
        {6.28317f, 6.28317f},  // 359.99 degrees
        {3 * kPi, 3 * kPi},    // 540 degrees
        {kPi, kPi},
        {-2 * kPi, -2 * kPi},
        // More whole degrees than a 64-bit integer holds (a damaged file).
        {1e20f, 1e20f},
        {3e38f, 3e38f},
    };
    for (const Case& c : cases) {
        const TrackPtr track = rotationTrack(kNoWrap, {key(0), key(10)}, {{0, kZ}, {c.angle, kZ}});
        EXPECT_FLOAT_EQ(track->keys[1].angle, c.stored) << c.angle;
    }
    // Midway through a full turn the node faces backwards.
    const TrackPtr turn = rotationTrack(kNoWrap, {key(0), key(10)}, {{0, kZ}, {2 * kPi, kZ}});
    expectRotationZ(turn.get(), 5, kPi + 0.0015f, 1e-3f);
}

// Two keys about z, the second turning by `turn` over frames 0..30. The
// whole turns of a segment travel as spins; the remainder picks the short
// arc up to a quarter turn and the direct (possibly long) arc beyond.
TEST(TrackRotation, SegmentsTurnThroughSpinsAndArcs) {
    struct Case {
        float turn, frame, angle;
    };
    const Case cases[] = {
        {kPi / 2, 15, kPi / 4},
        {1.5f * kPi, 15, 0.75f * kPi},  // long arc: not the short way to -pi/2
        // One spin, remainder pi: a half turn after a third, back to the
        // start after two thirds (without the spin: -pi/3 and -2 pi/3).
        {3 * kPi, 10, kPi},
        {3 * kPi, 20, 0},
        {3 * kPi, 30, kPi},
        {2.25f * kPi, 15, 1.125f * kPi},  // one spin, short remainder
    };
    for (const Case& c : cases) {
        const TrackPtr track = rotationTrack(kNoWrap, {key(0), key(30)}, {{0, kZ}, {c.turn, kZ}});
        SCOPED_TRACE(testing::Message() << "turn " << c.turn << " frame " << c.frame);
        expectRotationZ(track.get(), c.frame, c.angle);
    }
}

TEST(TrackRotation, FullSpinNeighboursUseTheSpinTangent) {
    // Both keys of a 3 pi segment see a full spin: the logarithm stands in
    // as (0, 2 pi * axis) on both sides, so the control points equal the keys.
    const TrackPtr track = rotationTrack(kNoWrap, {key(0), key(30)}, {{0, kZ}, {3 * kPi, kZ}});
    expectQuatNear(track->keys[1].value, {0, 0, 0, -1});
    for (int i = 0; i < 2; ++i) {
        expectQuatNear(track->keys[i].inTangent, track->keys[i].value);
        expectQuatNear(track->keys[i].outTangent, track->keys[i].value);
    }
}

// Keys about z at frames 0, 10, 40 with relative turns 0, pi/2, pi/4; the
// middle key has tension 0.5 and bias 0.5. Logarithms: back pi/4, forward
// pi/8; fp = 0.5, fn = 1.5; k1..k4 = 0.8125, -0.0625, 0.5625, -0.8125.
// In: 0.5 (0.5625 pi/4 - 0.8125 pi/8) = 0.01953125 pi; out:
// 0.5 (0.8125 pi/4 - 0.0625 pi/8) = 0.09765625 pi (half-angles added to the key's).
TEST(TrackRotation, TcbControlPointsOfThreeKeys) {
    const TrackPtr track = rotationTrack(kNoWrap, {key(0), key(10, kTension | kBias, 0.5f, 0, 0.5f), key(40)},
                                         {{0, kZ}, {kPi / 2, kZ}, {kPi / 4, kZ}});
    expectQuatNear(track->keys[1].inTangent, rotZ(kPi / 2 + 2 * 0.01953125f * kPi));
    expectQuatNear(track->keys[1].outTangent, rotZ(kPi / 2 + 2 * 0.09765625f * kPi));
    // End keys without TCB: control points equal the keys.
    expectQuatNear(track->keys[0].outTangent, track->keys[0].value);
    expectQuatNear(track->keys[2].inTangent, track->keys[2].value);
    // On the keys the squad blend returns the keys themselves.
    expectRotationZ(track.get(), 10, kPi / 2);
    expectRotationZ(track.get(), 40, 0.75f * kPi);
}

// Keys about z at frames 0, 10, 20 with relative turns pi/2, 3 pi/2, 0: the
// first key lies on the far side of the second (negative dot product), so it
// enters the logarithm as its conjugate, rotZ(-pi/2). The logarithm to
// rotZ(2 pi) is then pi/4 (not -pi/4 as with the negated key), the forward
// one 0, and both control points are rotZ(2 pi) * exp(pi/16).
TEST(TrackRotation, FarNeighbourEntersAsItsConjugate) {
    const TrackPtr track = rotationTrack(kNoWrap, {key(0), key(10), key(20)},
                                         {{kPi / 2, kZ}, {1.5f * kPi, kZ}, {0, kZ}});
    expectQuatNear(track->keys[1].inTangent, rotZ(2 * kPi + kPi / 8));
    expectQuatNear(track->keys[1].outTangent, rotZ(2 * kPi + kPi / 8));
}

TEST(TrackRotation, WrapsLikeTheOtherTracks) {
    const TrackPtr track = rotationTrack(kRepeat, {key(0), key(20)}, {{0, kZ}, {kPi / 2, kZ}});
    expectRotationZ(track.get(), 25, kPi / 8);
    expectRotationZ(track.get(), -5, 0);
    const TrackPtr held = rotationTrack(kNoWrap, {key(10), key(20)}, {{0.25f, kZ}, {kPi / 2, kZ}});
    expectRotationZ(held.get(), 0, 0.25f);
    expectRotationZ(held.get(), 25, 0.25f + kPi / 2);
}

// ---------------------------------------------------------------- lib3ds key lists

Lib3dsTcb tcb(int frame, unsigned short flags = 0, float tension = 0, float continuity = 0, float bias = 0,
              float easeTo = 0, float easeFrom = 0) {
    return {frame, flags, tension, continuity, bias, easeTo, easeFrom};
}

void expectSameKeys(const Track* a, const Track* b) {
    ASSERT_EQ(a->keyType, b->keyType);
    ASSERT_EQ(a->keyCount, b->keyCount);
    EXPECT_EQ(a->repeat, b->repeat);
    EXPECT_EQ(a->loop, b->loop);
    EXPECT_EQ(std::memcmp(a->keys, b->keys, sizeof(TrackKey) * a->keyCount), 0);
}

// Keys inserted out of order with lib3ds's own calls come out sorted, with
// the same keys, flags and tangents as from plain arrays.
TEST(TrackLib3ds, VectorKeyListMapsLikeArrays) {
    Lib3dsLin3Track list = {};
    list.flags = 3;
    const Lib3dsTcb tcbs[] = {
        tcb(20),
        tcb(0, LIB3DS_USE_TENSION | LIB3DS_USE_EASE_FROM, 0.5f, 0.9f, 0, 0, 0.25f),
        tcb(10, LIB3DS_USE_CONTINUITY | LIB3DS_USE_BIAS | LIB3DS_USE_EASE_TO, 0, -0.5f, 0.5f, 0.75f),
    };
    const float values[][3] = {{7, 8, 9}, {1, 2, 3}, {4, -5, 6}};
    for (int i = 0; i < 3; ++i) {
        Lib3dsLin3Key* k = lib3ds_lin3_key_new();
        k->tcb = tcbs[i];
        std::memcpy(k->value, values[i], sizeof values[i]);
        lib3ds_lin3_track_insert(&list, k);
    }
    const TrackPtr fromList(trackCreateVector(&list));
    lib3ds_lin3_track_free_keys(&list);

    const TrackPtr fromArrays = vectorTrack(kLoop,
                                            {key(0, kTension | kEaseFrom, 0.5f, 0, 0, 0, 0.25f),
                                             key(10, kContinuity | kBias | kEaseTo, 0, -0.5f, 0.5f, 0.75f), key(20)},
                                            {{1, 2, 3}, {4, -5, 6}, {7, 8, 9}});
    expectSameKeys(fromList.get(), fromArrays.get());
    EXPECT_EQ(fromList->keys[0].continuity, 0.0f);  // 0.9 was not flagged
    EXPECT_EQ(fromList->keys[1].easeTo, 0.75f);
}

TEST(TrackLib3ds, ScalarRotationAndMorphKeyLists) {
    Lib3dsLin1Track fov = {};
    fov.flags = 2;
    Lib3dsQuatTrack rot = {};
    Lib3dsMorphTrack morph = {};
    const int frames[] = {0, 15, 40};
    const float fovs[] = {45, 30, 60};
    const RotationKey turns[] = {{0.5f, {0, 0, 1}}, {kPi, {1, 0, 0}}, {2 * kPi, {0, 1, 0}}};
    for (int i = 2; i >= 0; --i) {
        Lib3dsLin1Key* f = lib3ds_lin1_key_new();
        f->tcb = tcb(frames[i], LIB3DS_USE_TENSION, 0.25f * i);
        f->value = fovs[i];
        lib3ds_lin1_track_insert(&fov, f);

        Lib3dsQuatKey* q = lib3ds_quat_key_new();
        q->tcb = tcb(frames[i], LIB3DS_USE_BIAS, 0, 0, -0.5f);
        q->angle = turns[i].angle;
        q->axis[0] = turns[i].axis.x;
        q->axis[1] = turns[i].axis.y;
        q->axis[2] = turns[i].axis.z;
        lib3ds_quat_track_insert(&rot, q);

        Lib3dsMorphKey* m = lib3ds_morph_key_new();
        m->tcb = tcb(frames[i]);
        std::snprintf(m->name, sizeof m->name, "shape%d", i);
        lib3ds_morph_track_insert(&morph, m);
    }
    const TrackPtr fovTrack(trackCreateScalar(&fov));
    const TrackPtr rotTrack(trackCreateRotation(&rot));
    const TrackPtr morphTrack(trackCreateMorph(&morph));
    lib3ds_lin1_track_free_keys(&fov);
    lib3ds_quat_track_free_keys(&rot);
    lib3ds_morph_track_free_keys(&morph);

    std::vector<TrackKeyHeader> headers;
    for (int i = 0; i < 3; ++i) headers.push_back(key(frames[i], kTension, 0.25f * i));
    expectSameKeys(fovTrack.get(), scalarTrack(kRepeat, headers, {45, 30, 60}).get());

    headers.clear();
    for (int i = 0; i < 3; ++i) headers.push_back(key(frames[i], kBias, 0, 0, -0.5f));
    expectSameKeys(rotTrack.get(), rotationTrack(kNoWrap, headers, {turns[0], turns[1], turns[2]}).get());

    headers.clear();
    for (int i = 0; i < 3; ++i) headers.push_back(key(frames[i]));
    expectSameKeys(morphTrack.get(), scalarTrack(kNoWrap, headers, {0, 1, 2}).get());
    EXPECT_NEAR(trackEvalScalar(15, morphTrack.get()), 1.0f, kTol);
}

// ---------------------------------------------------------------- fatal errors

TEST(TrackFatal, MissingDataAndWrongKinds) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const TrackKeyHeader header = key(0);
    const Vector3 value = {0, 0, 0};
    const float scalar = 0;
    const RotationKey turn = {0, kZ};
    const Case cases[] = {
        {"vector count 0", [&] { trackCreateVector(0, 0, &header, &value); }, "Null pointer !"},
        {"vector no headers", [&] { trackCreateVector(0, 1, nullptr, &value); }, "Null pointer !"},
        {"scalar no values", [&] { trackCreateScalar(0, 1, &header, nullptr); }, "Null pointer !"},
        {"rotation negative count", [&] { trackCreateRotation(0, -1, &header, &turn); }, "Null pointer !"},
        {"empty lib3ds list", [] { Lib3dsLin3Track empty = {}; trackCreateVector(&empty); }, "Null pointer !"},
        {"no lib3ds list", [] { trackCreateMorph(nullptr); }, "Null pointer !"},
        {"eval no track", [] { trackEvalVector(0, nullptr); }, "Null pointer !"},
        {"rotation of a vector track",
         [&] {
             Matrix m;
             trackEvalRotation(0, trackCreateVector(0, 1, &header, &value), m);
         },
         "Wrong keytype !"},
        {"scalar of a rotation track", [&] { trackEvalScalar(0, trackCreateRotation(0, 1, &header, &turn)); },
         "Wrong keytype !"},
        {"colour of a scalar track", [&] { trackEvalColor(0, trackCreateScalar(0, 1, &header, &scalar)); },
         "Wrong keytype !"},
    };
    qvtest::ScopedTempDir dir;
    for (const Case& c : cases)
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), std::string("ERROR: ") + c.message) << c.name;
}

}  // namespace
