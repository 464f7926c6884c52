// Diagnostics: the "program.log" writer, the fatal-error reporter with its
// shutdown hooks, the OpenGL error check and the tracked allocator.
#include "diag/misc.h"

#include <GL/gl.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace {

constexpr const char* kLogFile = "program.log";
constexpr int kMaxHooks = 128;

bool headerWritten = false;
ShutdownHook hooks[kMaxHooks];
int hookCount = 0;

void presentToStderr(const char* message) {
    std::fprintf(stderr, "ERROR: %s\n", message);
    std::fflush(stderr);
}

ErrorPresenter errorPresenter = presentToStderr;
FatalRecovery fatalRecovery = nullptr;

}  // namespace

// ---------------------------------------------------------------- log

void logMessage(const char* format, ...) {
    FILE* file = std::fopen(kLogFile, "a");
    if (!file) return;
    if (!headerWritten) {
        std::time_t now = std::time(nullptr);
        std::fprintf(file, "\n\n\n\n BEG LOGIN AT %s \n\n", std::asctime(std::localtime(&now)));
        headerWritten = true;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fflush(file);
    std::fclose(file);
}

// ---------------------------------------------------------------- fatal errors

void registerShutdownHook(ShutdownHook hook) {
    if (!hook || hookCount >= kMaxHooks) return;
    hooks[hookCount++] = hook;
}

void setErrorPresenter(ErrorPresenter presenter) {
    errorPresenter = presenter ? presenter : presentToStderr;
}

void setFatalRecovery(FatalRecovery handler) { fatalRecovery = handler; }

void fatalError(int line, const char* file, const char* message) {
    std::printf("\n PROGRAM: -- ERROR: at %s %i : %s ", file, line, message);
    logMessage("\n PROGRAM: -- ERROR: at %s %i : %s ", file, line, message);
    std::fflush(stdout);
    if (fatalRecovery) fatalRecovery(line, file, message);
    errorPresenter(message);
    for (int i = 0; i < hookCount; ++i)
        if (hooks[i]) hooks[i]();
    std::fflush(nullptr);
    // _Exit: no static destructors or atexit handlers of libraries whose
    // threads may still run; the streams were flushed above.
    std::_Exit(1);
}

// ---------------------------------------------------------------- GL errors

void logGlError(int line, const char* file, int code) {
    logMessage("\n glError: -- %i %s -->  %i -->", line, file, code);
    const char* name = "Undefined!";
    switch (code) {
        case GL_INVALID_ENUM: name = "GL_INVALID_ENUM"; break;
        case GL_INVALID_VALUE: name = "GL_INVALID_VALUE"; break;
        case GL_INVALID_OPERATION: name = "GL_INVALID_OPERATION"; break;
        case GL_STACK_OVERFLOW: name = "GL_STACK_OVERFLOW"; break;
        case GL_STACK_UNDERFLOW: name = "GL_STACK_UNDERFLOW"; break;
        case GL_OUT_OF_MEMORY: name = "GL_OUT_OF_MEMORY"; break;
        default: break;
    }
    logMessage("%s", name);
}

int checkGlError(int line, const char* file) {
    GLenum code = glGetError();
    if (code == GL_NO_ERROR) return 0;
    logGlError(line, file, static_cast<int>(code));
    return static_cast<int>(code);
}

// ---------------------------------------------------------------- allocator

namespace {

constexpr int kLargeBlock = 1048576;
constexpr int kGuardBytes = 8;  // 4 zero bytes, then 4 guard bytes
constexpr unsigned char kGuard = 0x66;
constexpr int kUsedWords = (kMaxAllocs + 63) / 64;

struct AllocEntry {
    void* address;
    AllocMark serial;  // the block's place in the sequence of allocations
    int size;
    int line;
    char file[64];
};

AllocEntry allocTable[kMaxAllocs];
// One bit per table entry that is in use, so that the first free entry is
// found a word at a time; the map finds an address's entry directly. Both
// give the same entry a scan from the start of the table would.
std::uint64_t usedBits[kUsedWords];
std::unordered_map<void*, int>* entryOfAddress = nullptr;
int liveCount = 0;
AllocMark lastSerial = 0;

int firstFreeEntry() {
    for (int word = 0; word < kUsedWords; ++word) {
        std::uint64_t freeBits = ~usedBits[word];
        if (freeBits == 0) continue;
        int index = word * 64 + __builtin_ctzll(freeBits);
        return index < kMaxAllocs ? index : -1;
    }
    return -1;
}

std::unordered_map<void*, int>& addressIndex() {
    // Created once and never destroyed: blocks may be freed during static
    // destruction of other modules.
    if (!entryOfAddress) entryOfAddress = new std::unordered_map<void*, int>();
    return *entryOfAddress;
}

}  // namespace

void* trackedAlloc(int size, int line, const char* file) {
    if (size < 1) {
        logMessage("\n PROGRAM: -- DEBUG: malloc(0) at %s %i ", file, line);
        return nullptr;
    }
    if (size > kLargeBlock)
        logMessage("\n PROGRAM: -- DEBUG: LARGE_BLOCK at %s %i -- size %i", file, line, size);
    std::size_t total = static_cast<std::size_t>(size) + kGuardBytes;
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) fatalError(line, file, "Out Of Memory !");
    std::memset(block, 0, total);
    std::memset(block + size + 4, kGuard, 4);

    int index = firstFreeEntry();
    if (index < 0) {
        std::free(block);
        fatalError(line, file, "DEBUG: __MAX_ALLOCS__ error !");
    }
    AllocEntry& entry = allocTable[index];
    entry.address = block;
    entry.serial = ++lastSerial;
    entry.size = size;
    entry.line = line;
    std::memset(entry.file, 0, sizeof entry.file);
    std::strncpy(entry.file, file ? file : "", sizeof entry.file - 1);
    usedBits[index / 64] |= std::uint64_t(1) << (index % 64);
    addressIndex()[block] = index;
    ++liveCount;
    return block;
}

void trackedFree(void* pointer, int line, const char* file) {
    if (!pointer) {
        logMessage("\n PROGRAM: -- DEBUG: free(0) at %s %i ", file, line);
        return;
    }
    auto& index = addressIndex();
    auto found = index.find(pointer);
    if (found == index.end()) {
        logMessage("\n PROGRAM: -- DEBUG: free(BadPointer) at %s %i ", file, line);
        return;
    }
    int slot = found->second;
    index.erase(found);
    AllocEntry& entry = allocTable[slot];
    const auto* guard = static_cast<const unsigned char*>(pointer) + entry.size + 4;
    if (guard[0] != kGuard || guard[1] != kGuard || guard[2] != kGuard || guard[3] != kGuard)
        logMessage("\n PROGRAM: -- DEBUG: TabOVERLOAD at %s %i [ptrsize: %i ]", file, line, entry.size);
    std::memset(&entry, 0, sizeof entry);
    usedBits[slot / 64] &= ~(std::uint64_t(1) << (slot % 64));
    --liveCount;
    std::free(pointer);
}

void allocReport() {
    logMessage("\n PROGRAM: -- DEBUG: Alloc Raport: ");
    for (const AllocEntry& entry : allocTable)
        if (entry.address)
            logMessage("\n PROGRAM: -- DEBUG: Pointer at %s %i - still allocated !", entry.file, entry.line);
    logMessage("\n PROGRAM: -- DEBUG: End of alloc raport.");
}

int allocLiveCount() { return liveCount; }

AllocMark allocMark() { return lastSerial; }

int allocReleaseSince(AllocMark mark) {
    int released = 0;
    // Only the entries in use are looked at, a word of them at a time.
    for (int word = 0; word < kUsedWords; ++word) {
        for (std::uint64_t used = usedBits[word]; used != 0; used &= used - 1) {
            const AllocEntry& entry = allocTable[word * 64 + __builtin_ctzll(used)];
            if (entry.serial > mark) {
                trackedFree(entry.address, __LINE__, "misc");
                ++released;
            }
        }
    }
    return released;
}

// ---------------------------------------------------------------- Tracked

namespace {

void* trackedObject(std::size_t size, int line, const char* file) {
    if (size > 0x7fffffffu) fatalError(line, file, "Out Of Memory !");
    return trackedAlloc(static_cast<int>(size), line, file);
}

}  // namespace

void* Tracked::operator new(std::size_t size, int line, const char* file) {
    return trackedObject(size, line, file);
}

void* Tracked::operator new[](std::size_t size, int line, const char* file) {
    return trackedObject(size, line, file);
}

void* Tracked::operator new(std::size_t size, void*) {
    logMessage("\n PROGRAM: -- DEBUG: Call to new(size_t, void *) !");
    return trackedObject(size, 0, "new");
}

void* Tracked::operator new[](std::size_t size, void*) {
    logMessage("\n PROGRAM: -- DEBUG: Call to new[](size_t, void *) !");
    return trackedObject(size, 0, "new[]");
}

void Tracked::operator delete(void* pointer) { trackedFree(pointer, 0, "delete"); }
void Tracked::operator delete[](void* pointer) { trackedFree(pointer, 0, "delete[]"); }
void Tracked::operator delete(void* pointer, int, const char*) { trackedFree(pointer, 0, "delete"); }
void Tracked::operator delete[](void* pointer, int, const char*) { trackedFree(pointer, 0, "delete[]"); }
