// PNG pictures read whole into memory as packed 8-bit RGB, for the flash
// check of a folder of captured pictures.
#pragma once

#include <string>
#include <vector>

// Reads `path` into `rgb` (rows packed, top row first) and its size. False
// with libpng's reason in `error` when the file cannot be read or decoded.
bool readRgbPng(const std::string& path, std::vector<unsigned char>& rgb, int& width, int& height,
                std::string& error);
