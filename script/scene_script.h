// Scene scripts: the reader (Parser::readSceneScript) that turns the classes
// of a scene script into the effect registry's current context.
#pragma once

#include "effects/efx0.h"
#include "script/parse.h"

// Numbers under which the reader reports its own fatal errors (module
// "parse"); the tokenizer's errors keep their check numbers.
constexpr int kSceneDuplicateEngine = 1113;  // "More than one engine instances in one script !"
constexpr int kSceneBadFrameLoop = 1127;     // "Bad value !": "frameloop" not above 1
constexpr int kSceneBadAlphaBias = 1173;     // "Bad value !": "AlphaBias" outside 0..1
constexpr int kSceneBadNearPlane = 1174;     // "Bad value !": "EmiterNearPlane" below 1
constexpr int kSceneBadFarPlane = 1175;      // "Bad value !": "EmiterFarPlane" below the near plane
constexpr int kSceneBadFov = 1176;           // "Bad value !": "EmiterFOV" outside 1..180
constexpr int kSceneBadParticleCount = 1239; // "Bad value !": "number" below 1 once truncated
constexpr int kSceneEngineNotFirst = 1532;   // "Engine class must be first in scriptfile !"
