// Sample presentation: writes a complete presentation folder (timeline,
// layouts, scenes, pictures and music), every file made by code.
#pragma once

#include <string>
#include <vector>

// Writes the sample presentation into `folder`, creating it when missing.
// Returns false, with the reason in `error` when given, on the first file
// that cannot be written. `written` receives the files written, relative to
// the folder. The same files, byte for byte, on every call.
bool writeSamplePresentation(const std::string& folder, std::vector<std::string>* written = nullptr,
                             std::string* error = nullptr);
