// Start-up choices of the player: written by the setup dialog or the command
// line before the window opens, read by the driver, materials and scenes.
#pragma once

struct Settings {
    int width = 1024;
    int height = 768;
    int colorBits = 32;
    int depthBits = 32;          // the "24 bit" choice stores 32
    int shadowMapSize = 512;
    bool shadowMaps16Bit = false;
    bool useS3TC = false;        // cleared by the driver when S3TC is missing
    bool backFaceCull = true;
    bool renormalizeNormals = true;
    bool useSSE = true;
    bool forceVideoMode = true;  // true when "Do not force video mode" is unchecked
    float brightness = 0.0f;     // 0..1
};

// The one process-wide instance.
extern Settings settings;
