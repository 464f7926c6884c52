// Diagnostics: the "program.log" writer, the fatal-error reporter with its
// shutdown hooks, the OpenGL error check and the tracked allocator.
#include "diag/misc.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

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
bool quietDiagnostics = false;
thread_local DiagCapture* capture = nullptr;
bool warningEcho = false;
std::atomic<int> warnings{0};
std::mutex lastWarningLock;
std::string lastWarningText;

// The fault place noted for the next fatal error, and that of the one being
// reported.
thread_local std::string notedPlace;
thread_local std::string reportedPlace;

void notePlaceText(const std::string& text) {
    if (notedPlace.empty()) notedPlace = text;
}

std::string formatText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

LogDestination logDestination = LogDestination::File;
std::string heldLog;
bool logWarned = false;

// Says once on standard error why the run has no log.
void warnNoLog(const char* why) {
    if (logWarned) return;
    logWarned = true;
    std::fprintf(stderr, "quorvane: no log is written: \"%s\" %s\n", kLogFile, why);
    std::fflush(stderr);
}

// Opens the log for one message, anew every time, as the log has always
// been, but through one open, one write and one close: a stream's open adds
// a status query and a seek, which in a start-up of hundreds of messages
// cost milliseconds. Only a regular file of one name is written: never
// through a symbolic link, and never a named pipe or device (whose open
// must not wait for a reader either). -1 when the log cannot be written.
int openLog() {
    const int file = ::open(kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (file < 0) {
        if (errno == ELOOP)
            warnNoLog("is a symbolic link");
        else if (errno == ENXIO || errno == EISDIR)
            warnNoLog("is not a regular file");
        else
            warnNoLog((std::string("cannot be written: ") + std::strerror(errno)).c_str());
        return -1;
    }
    struct stat info;
    const char* refused = nullptr;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode))
        refused = "is not a regular file";
    else if (info.st_nlink > 1)
        refused = "has other names (hard links)";
    if (refused) {
        ::close(file);
        warnNoLog(refused);
        return -1;
    }
    return file;
}

}  // namespace

// ---------------------------------------------------------------- log

void setLogDestination(LogDestination destination) { logDestination = destination; }

const std::string& heldLogText() { return heldLog; }

void logMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    if (capture) {
        capture->entries_.push_back({DiagCapture::Kind::Log, std::move(text), nullptr});
        return;
    }
    if (quietDiagnostics || logDestination == LogDestination::Nowhere) return;
    if (!headerWritten) {
        std::time_t now = std::time(nullptr);
        text.insert(0, "\n\n\n\n BEG LOGIN AT " + std::string(std::asctime(std::localtime(&now))) + " \n\n");
    }
    if (logDestination == LogDestination::Memory) {
        heldLog += text;
        headerWritten = true;
        return;
    }
    const int file = openLog();
    if (file < 0) return;
    headerWritten = true;
    const char* rest = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(file, rest, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        rest += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(file);
}

void logWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    logMessage("\n PROGRAM: -- WARNING: %s ", text.c_str());
    if (warningEcho) writeErrorText("quorvane: warning: %s\n", text.c_str());
    ++warnings;
    std::lock_guard<std::mutex> hold(lastWarningLock);
    lastWarningText = text;
}

void setWarningEcho(bool on) { warningEcho = on; }

int warningCount() { return warnings; }

std::string lastWarning() {
    std::lock_guard<std::mutex> hold(lastWarningLock);
    return lastWarningText;
}

void writeErrorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (capture)
        capture->entries_.push_back({DiagCapture::Kind::ErrorText, formatText(format, args), nullptr});
    else
        std::vfprintf(stderr, format, args);
    va_end(args);
}

// ---------------------------------------------------------------- capture

void setThreadCapture(DiagCapture* newCapture) { capture = newCapture; }

DiagCapture* threadCapture() { return capture; }

void DiagCapture::addCall(Call call, const std::string& argument) {
    entries_.push_back({Kind::Call, argument, call});
}

void DiagCapture::replay() const {
    for (const Entry& entry : entries_) {
        if (entry.kind == Kind::Log)
            logMessage("%s", entry.text.c_str());
        else if (entry.kind == Kind::ErrorText)
            std::fputs(entry.text.c_str(), stderr);
        else if (entry.kind == Kind::Place)
            notePlaceText(entry.text);
        else
            entry.call(entry.text);
    }
    if (fatal_) fatalError(fatalLine_, fatalFile_.c_str(), fatalMessage_.c_str());
}

// ---------------------------------------------------------------- fault place

void noteFaultPlace(const char* file, int line, long byte, const char* reason) {
    std::string text = std::string("in ") + (file && file[0] ? file : "(no name)");
    if (line > 0)
        text += ", line " + std::to_string(line);
    else if (byte >= 0)
        text += ", byte " + std::to_string(byte);
    if (reason && reason[0]) text += std::string(": ") + reason;
    if (capture)
        capture->entries_.push_back({DiagCapture::Kind::Place, std::move(text), nullptr});
    else
        notePlaceText(text);
}

void noteFaultText(const char* text) {
    if (capture)
        capture->entries_.push_back({DiagCapture::Kind::Place, text ? text : "", nullptr});
    else
        notePlaceText(text ? text : "");
}

namespace {
thread_local AllocationSubject* innermostSubject = nullptr;
}  // namespace

AllocationSubject::AllocationSubject() : named_(false), line_(0), outer_(innermostSubject) {
    innermostSubject = this;
}

AllocationSubject::AllocationSubject(const char* file, int line, const std::string& reason)
    : named_(true), file_(file ? file : ""), line_(line), reason_(reason), outer_(innermostSubject) {
    innermostSubject = this;
}

AllocationSubject::~AllocationSubject() { innermostSubject = outer_; }

void AllocationSubject::noteInnermost() {
    const AllocationSubject* subject = innermostSubject;
    if (subject && subject->named_) noteFaultPlace(subject->file_.c_str(), subject->line_, -1, subject->reason_.c_str());
}

void fatalOutOfMemory(int line, const char* file) {
    AllocationSubject::noteInnermost();
    fatalError(line, file, "Out Of Memory !");
}

const char* openFailureReason(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return "missing";
        case EACCES:
        case EPERM: return "unreadable (permission denied)";
        case EISDIR: return "a folder, not a file";
        default: return std::strerror(error);
    }
}

const std::string& reportedFaultPlace() { return reportedPlace; }

// ---------------------------------------------------------------- fatal errors

void registerShutdownHook(ShutdownHook hook) {
    if (!hook || hookCount >= kMaxHooks) return;
    hooks[hookCount++] = hook;
}

void setErrorPresenter(ErrorPresenter presenter) {
    errorPresenter = presenter ? presenter : presentToStderr;
}

void setFatalRecovery(FatalRecovery handler) { fatalRecovery = handler; }

void setQuietDiagnostics(bool quiet) { quietDiagnostics = quiet; }

void fatalError(int line, const char* file, const char* message) {
    if (capture) {
        capture->fatal_ = true;
        capture->fatalLine_ = line;
        capture->fatalFile_ = file ? file : "";
        capture->fatalMessage_ = message ? message : "";
        throw CapturedFatal{};
    }
    if (quietDiagnostics && fatalRecovery) {
        notedPlace.clear();
        fatalRecovery(line, file, message);
    }
    reportedPlace = std::move(notedPlace);
    notedPlace.clear();
    std::string text = message ? message : "";
    std::printf("\n PROGRAM: -- ERROR: at %s %i : %s ", file, line, text.c_str());
    logMessage("\n PROGRAM: -- ERROR: at %s %i : %s ", file, line, text.c_str());
    if (!reportedPlace.empty()) {
        std::printf("\n PROGRAM: -- %s ", reportedPlace.c_str());
        logMessage("\n PROGRAM: -- %s ", reportedPlace.c_str());
        text += "\n" + reportedPlace;
    }
    std::printf("\n");
    std::fflush(stdout);
    if (fatalRecovery) fatalRecovery(line, file, message);
    errorPresenter(text.c_str());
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
int liveCount = 0;
std::size_t liveBytes = 0;
std::size_t heapLimit = SIZE_MAX;
AllocMark lastSerial = 0;

// A new block takes the first free entry of the table, so that the report
// lists blocks in a fixed order. One bit per entry in use, and one bit per
// word of those that is full, find it with a few word operations.
constexpr int kSummaryWords = (kUsedWords + 63) / 64;
std::uint64_t usedBits[kUsedWords];
std::uint64_t fullWords[kSummaryWords];

// The bits of entries that exist in word `word` (the last word is partial).
std::uint64_t entryMask(int word) {
    int entries = kMaxAllocs - word * 64;
    return entries >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << entries) - 1;
}

int firstFreeEntry() {
    for (int summary = 0; summary < kSummaryWords; ++summary) {
        std::uint64_t open = ~fullWords[summary];
        if (open == 0) continue;
        int word = summary * 64 + __builtin_ctzll(open);
        if (word >= kUsedWords) return -1;
        return word * 64 + __builtin_ctzll(~usedBits[word]);
    }
    return -1;
}

void markEntry(int index, bool used) {
    int word = index / 64;
    std::uint64_t bit = std::uint64_t(1) << (index % 64);
    usedBits[word] = used ? usedBits[word] | bit : usedBits[word] & ~bit;
    std::uint64_t summaryBit = std::uint64_t(1) << (word % 64);
    if (usedBits[word] == entryMask(word))
        fullWords[word / 64] |= summaryBit;
    else
        fullWords[word / 64] &= ~summaryBit;
}

// Finds a block's entry from its address: an open-addressing hash table with
// linear probing that holds the address beside its entry, so that a probe
// stays within the table. It is sized for a full allocation table at under
// 70 percent load and allocates nothing.
struct AddressSlot {
    const void* address;  // null: the slot is empty
    int entry;
    int size;  // the block's size, for the guard check without the entry
};
constexpr int kHashBits = 16;
constexpr std::uint32_t kHashSlots = 1u << kHashBits;
static_assert(kMaxAllocs * 10 < static_cast<int>(kHashSlots) * 7, "address index too small");
AddressSlot addressSlots[kHashSlots];

std::uint32_t homeSlot(const void* address) {
    auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
    return static_cast<std::uint32_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

std::uint32_t nextSlot(std::uint32_t slot) { return (slot + 1) & (kHashSlots - 1); }

void indexAddress(const void* address, int entry, int size) {
    std::uint32_t slot = homeSlot(address);
    while (addressSlots[slot].address) slot = nextSlot(slot);
    addressSlots[slot] = {address, entry, size};
}

// The slot holding `address`, or null.
AddressSlot* findAddress(const void* address) {
    for (std::uint32_t slot = homeSlot(address); addressSlots[slot].address; slot = nextSlot(slot))
        if (addressSlots[slot].address == address) return &addressSlots[slot];
    return nullptr;
}

// Empties a slot and moves later slots of its probe run back, so that every
// address stays reachable from its home slot without tombstones.
void unindexSlot(AddressSlot* emptied) {
    auto hole = static_cast<std::uint32_t>(emptied - addressSlots);
    for (std::uint32_t next = nextSlot(hole); addressSlots[next].address; next = nextSlot(next)) {
        std::uint32_t home = homeSlot(addressSlots[next].address);
        // The slot may fill the hole unless its home lies in (hole, next].
        bool homeAfterHole = ((next - home) & (kHashSlots - 1)) < ((next - hole) & (kHashSlots - 1));
        if (homeAfterHole) continue;
        addressSlots[hole] = addressSlots[next];
        hole = next;
    }
    addressSlots[hole] = {nullptr, 0, 0};
}

}  // namespace

namespace {

// A block for a thread with a capture: the tracked layout (zeroed, guard
// behind) with no table entry; a header in front keeps its size for the
// guard check.
constexpr std::size_t kCapturedHeader = 16;

void* capturedAlloc(int size) {
    const std::size_t total = kCapturedHeader + static_cast<std::size_t>(size) + kGuardBytes;
    auto* raw = static_cast<unsigned char*>(std::malloc(total));
    if (!raw) return nullptr;
    std::memset(raw, 0, total);
    std::memcpy(raw, &size, sizeof size);
    unsigned char* block = raw + kCapturedHeader;
    std::memset(block + size + 4, kGuard, 4);
    return block;
}

// Frees a block from capturedAlloc; false when its guard was damaged.
bool capturedFree(void* pointer, int& size) {
    auto* raw = static_cast<unsigned char*>(pointer) - kCapturedHeader;
    std::memcpy(&size, raw, sizeof size);
    const unsigned char* guard = static_cast<const unsigned char*>(pointer) + size + 4;
    const bool intact = guard[0] == kGuard && guard[1] == kGuard && guard[2] == kGuard && guard[3] == kGuard;
    std::free(raw);
    return intact;
}

}  // namespace

void* trackedAlloc(int size, int line, const char* file) {
    if (size < 1) {
        logMessage("\n PROGRAM: -- DEBUG: malloc(0) at %s %i ", file, line);
        return nullptr;
    }
    if (size > kLargeBlock)
        logMessage("\n PROGRAM: -- DEBUG: LARGE_BLOCK at %s %i -- size %i", file, line, size);
    if (capture) {
        void* block = capturedAlloc(size);
        if (!block) fatalOutOfMemory(line, file);
        return block;
    }
    // The limit may have been set below what is already live.
    if (liveBytes > heapLimit || static_cast<std::size_t>(size) > heapLimit - liveBytes)
        fatalOutOfMemory(line, file);
    std::size_t total = static_cast<std::size_t>(size) + kGuardBytes;
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) fatalOutOfMemory(line, file);
    std::memset(block, 0, total);
    std::memset(block + size + 4, kGuard, 4);

    int index = firstFreeEntry();
    if (index < 0) {
        std::free(block);
        const std::string full = "the tracked allocator's table of " + std::to_string(kMaxAllocs) + " blocks is full";
        noteFaultText(full.c_str());
        fatalError(line, file, "DEBUG: __MAX_ALLOCS__ error !");
    }
    AllocEntry& entry = allocTable[index];
    entry.address = block;
    entry.serial = ++lastSerial;
    entry.size = size;
    entry.line = line;
    std::memset(entry.file, 0, sizeof entry.file);
    std::strncpy(entry.file, file ? file : "", sizeof entry.file - 1);
    markEntry(index, true);
    indexAddress(block, index, size);
    ++liveCount;
    liveBytes += static_cast<std::size_t>(size);
    return block;
}

void trackedFree(void* pointer, int line, const char* file) {
    if (!pointer) {
        logMessage("\n PROGRAM: -- DEBUG: free(0) at %s %i ", file, line);
        return;
    }
    if (capture) {
        releaseCapturedBlock(pointer, line, file);
        return;
    }
    AddressSlot* found = findAddress(pointer);
    if (!found) {
        logMessage("\n PROGRAM: -- DEBUG: free(BadPointer) at %s %i ", file, line);
        return;
    }
    int slot = found->entry;
    int size = found->size;
    unindexSlot(found);
    const auto* guard = static_cast<const unsigned char*>(pointer) + size + 4;
    if (guard[0] != kGuard || guard[1] != kGuard || guard[2] != kGuard || guard[3] != kGuard)
        logMessage("\n PROGRAM: -- DEBUG: TabOVERLOAD at %s %i [ptrsize: %i ]", file, line, size);
    // A null address marks the entry free for the report; the rest is
    // written anew when the entry is taken again.
    allocTable[slot].address = nullptr;
    markEntry(slot, false);
    --liveCount;
    liveBytes -= static_cast<std::size_t>(size);
    std::free(pointer);
}

void releaseCapturedBlock(void* pointer, int line, const char* file) {
    if (!pointer) return;
    int size = 0;
    if (!capturedFree(pointer, size))
        logMessage("\n PROGRAM: -- DEBUG: TabOVERLOAD at %s %i [ptrsize: %i ]", file, line, size);
}

void allocReport() {
    logMessage("\n PROGRAM: -- DEBUG: Alloc Raport: ");
    for (const AllocEntry& entry : allocTable)
        if (entry.address)
            logMessage("\n PROGRAM: -- DEBUG: Pointer at %s %i - still allocated !", entry.file, entry.line);
    logMessage("\n PROGRAM: -- DEBUG: End of alloc raport.");
}

int allocLiveCount() { return liveCount; }

void setTrackedHeapLimit(std::size_t bytes) { heapLimit = bytes; }

std::size_t trackedHeapLimit() { return heapLimit; }

std::size_t trackedLiveBytes() { return liveBytes; }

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
    if (size > 0x7fffffffu) fatalOutOfMemory(line, file);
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
