// Fuzz target: material scripts, as scenes and effects read them: the
// script for several material names, then applied to a material and, as a
// scene's texinfo file, given a block for a material it lacks and read back.
#include <cstdio>

#include "fuzz/harness.h"
#include "material/material.h"
#include "script/parse.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initHarness(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::writeInput("fuzz.tex", data, size);
    fuzz::runInput([] {
        for (const char* name : {"", "Mat", "Other"}) {
            MaterialSettings settings = MaterialSettings();
            Parser::readMaterialScript("fuzz.tex", name, settings);
        }
        Material* material = new (__LINE__, "fuzz") Material();
        std::snprintf(material->name, sizeof material->name, "Mat");
        material->applyScript("fuzz.tex", Material::kApply);
        std::snprintf(material->name, sizeof material->name, "Missing");
        material->applyScript("fuzz.tex", Material::kAppendIfMissing);
        material->applyScript("fuzz.tex", Material::kApply);
        delete material;
    });
    return 0;
}
