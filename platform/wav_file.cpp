// WAV files: 16-bit stereo PCM written as it comes, the header completed
// when the file is closed (used by the capture).
#include "platform/wav_file.h"

#include <cstdint>

namespace {

constexpr int kChannels = 2;
constexpr int kBytesPerFrame = 4;
constexpr long kHeaderBytes = 44;

void put16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value & 0xff);
    at[1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

void put32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

// The 44-byte RIFF header of `dataBytes` bytes of PCM at `rate`.
void header(unsigned char* out, int rate, std::uint32_t dataBytes) {
    const unsigned char tags[] = "RIFF____WAVEfmt ";
    for (int i = 0; i < 16; ++i) out[i] = tags[i];
    put32(out + 4, 36 + dataBytes);
    put32(out + 16, 16);  // size of the format chunk
    put16(out + 20, 1);   // PCM
    put16(out + 22, kChannels);
    put32(out + 24, static_cast<std::uint32_t>(rate));
    put32(out + 28, static_cast<std::uint32_t>(rate * kBytesPerFrame));
    put16(out + 32, kBytesPerFrame);
    put16(out + 34, 16);  // bits per sample
    out[36] = 'd';
    out[37] = 'a';
    out[38] = 't';
    out[39] = 'a';
    put32(out + 40, dataBytes);
}

}  // namespace

WavFile::~WavFile() {
    if (file_) std::fclose(file_);
}

bool WavFile::open(const char* path, int rate) {
    file_ = std::fopen(path, "wb");
    if (!file_) return false;
    rate_ = rate;
    unsigned char bytes[kHeaderBytes];
    header(bytes, rate, 0);
    return std::fwrite(bytes, 1, sizeof bytes, file_) == sizeof bytes;
}

bool WavFile::write(const short* samples, int frames) {
    if (!file_ || frames < 0) return false;
    // Little-endian 16-bit samples, whatever the machine's order.
    unsigned char bytes[4096];
    for (int done = 0; done < frames * kChannels;) {
        int count = 0;
        for (; count < static_cast<int>(sizeof bytes) / 2 && done < frames * kChannels; ++count, ++done)
            put16(bytes + count * 2, static_cast<std::uint16_t>(samples[done]));
        if (std::fwrite(bytes, 2, count, file_) != static_cast<size_t>(count)) failed_ = true;
    }
    frames_ += frames;
    return !failed_;
}

bool WavFile::close() {
    if (!file_) return false;
    unsigned char bytes[kHeaderBytes];
    header(bytes, rate_, static_cast<std::uint32_t>(frames_ * kBytesPerFrame));
    bool ok = !failed_ && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(bytes, 1, sizeof bytes, file_) == sizeof bytes;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    return ok;
}
