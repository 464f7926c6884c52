// Shadow maps: the modes, the texture-generation matrices, the sizes and the
// polygon offset of the emitter pass. The passes themselves are operations
// of the scene (PLAYER_3DS in scene/engine.h), defined in shadowmap.cpp.
#pragma once

#include "math/matrix4x4.h"

// Values of PLAYER_3DS::shadowMode.
constexpr int kShadowMode16Bit = 1;  // 16-bit depths, summed by fragment programs
constexpr int kShadowMode8Bit = 2;   // 8-bit depths, summed by texture_env_combine

// Texels around the edge of the shadow map that keep the value written at
// creation (255, the far plane): the emitter pass reads back and uploads the
// centre only, so lookups clamped to the edge find nothing in the way.
constexpr int kShadowBorder = 4;

// Texture-generation bases, in OpenGL column order. The bias matrix maps
// clip coordinates to 0..1 in s, t and r; the ramp matrix gives
// s = 0.5 z + 0.5 w, t = 128 (z + w), r = 0, q = w, so after the division s is
// the window depth 0..1 and t is 256 times it.
extern const Matrix4x4 kShadowBiasMatrix;
extern const Matrix4x4 kShadowRampMatrix;

// Polygon-offset units of the emitter pass for a depth buffer of `depthBits`:
// `slopeBias` steps of the shadow map's precision (8 bits in the 8-bit mode,
// 16 bits in the 16-bit mode).
float shadowOffsetUnits(int slopeBias, int depthBits, int mode);

// The side of the shadow map for the asked size: the emitter pass draws into
// the window's depth buffer, so the map is limited to the largest power of
// two that fits the window (and never below 16).
int fittedShadowMapSize(int asked, int windowWidth, int windowHeight);
