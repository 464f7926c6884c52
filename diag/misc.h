// Diagnostics: the "program.log" writer, the fatal-error reporter with its
// shutdown hooks, the OpenGL error check and the tracked allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------- log

// Appends one printf-style message to "program.log" in the working folder,
// opening and closing the file for every message. The first message of the
// process writes the "BEG LOGIN AT" header first. Only a regular file with
// no other name is written, never through a symbolic link; a log that is
// anything else, or cannot be opened (a read-only folder), drops the
// message, and the first such message says why on standard error.
void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs a warning about the data as "\n PROGRAM: -- WARNING: TEXT " and,
// while warnings are echoed (a --check run), also writes "quorvane: warning:
// TEXT" on standard error (through writeErrorText, so a worker thread's
// warnings come in order with its log).
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void setWarningEcho(bool on);
// Warnings logged so far in the process, and the text of the last one.
int warningCount();
std::string lastWarning();

// Where logMessage writes: "program.log" (the default), a text kept in
// memory (a check that writes no file), or nowhere (a fuzz harness).
enum class LogDestination { File, Memory, Nowhere };
void setLogDestination(LogDestination destination);
// What was logged while the destination was Memory, header included.
const std::string& heldLogText();

// ---------------------------------------------------------------- fatal errors

// Reports a fatal error and ends the process with exit status 1: prints and
// logs "\n PROGRAM: -- ERROR: at FILE LINE : MESSAGE ", followed by
// "\n PROGRAM: -- in ..." when a fault place was noted (below); shows the
// message, with the place as its second line, through the error presenter;
// runs every shutdown hook in registration order and flushes all C streams.
// What it prints ends with a newline. `file` is the calling module's name
// ("demo", "parse", ...), `line` its source line or the check number a
// module defines.
[[noreturn]] void fatalError(int line, const char* file, const char* message);

// Appends a hook that fatalError runs before the process ends. A null hook is
// ignored; at most 128 hooks are kept, later ones are ignored silently.
using ShutdownHook = void (*)();
void registerShutdownHook(ShutdownHook hook);

// Where in the presentation's data a fatal error lies, shown as the second
// line of its message (box, standard error, standard output and log) as
// "in FILE, line N: REASON" (", byte N" for a file without lines; line 0
// and byte -1 mean unknown; the reason may be null). The reader that finds a
// fault notes its place just before raising it, or before returning the
// failure that its caller makes fatal (a picture that cannot be decoded).
// The first note since the last fatal error is kept: a reader further up
// that fails because of it does not replace it. fatalError reports the note
// and clears it. On a thread with a capture the note is captured and made on
// the main thread by the replay, in order with the captured log.
void noteFaultPlace(const char* file, int line, long byte, const char* reason);

// A second line that is no place in the data but names what a fault of the
// player's own concerns (a limit of its tables), noted as noteFaultPlace
// notes a place.
void noteFaultText(const char* text);

// The data that sizes the allocations made while it is in scope (a count a
// script gives, the size a file asks for): an "Out Of Memory !" that the
// tracked allocator raises meanwhile notes it as the fault place, as
// noteFaultPlace(file, line, -1, reason) would. Scopes nest on their thread
// and the innermost decides; one made without a file marks allocations that
// the data of the scopes around it does not size (an effect's material and
// pictures inside the scope of its count).
class AllocationSubject {
public:
    AllocationSubject();
    AllocationSubject(const char* file, int line, const std::string& reason);
    ~AllocationSubject();
    AllocationSubject(const AllocationSubject&) = delete;
    AllocationSubject& operator=(const AllocationSubject&) = delete;

    // Notes the innermost subject of the calling thread, if it names data.
    static void noteInnermost();

private:
    bool named_;
    std::string file_;
    int line_;
    std::string reason_;
    AllocationSubject* outer_;
};

// The fatal "Out Of Memory !" of an allocation that cannot be made, with
// the allocation subject in scope as its place.
[[noreturn]] void fatalOutOfMemory(int line, const char* file);

// Why a file could not be opened, from the errno of the failed open:
// "missing", "unreadable (permission denied)", ...
const char* openFailureReason(int error);

// The second line of the fatal error being reported on this thread ("" when
// its fault had no place), for a recovery handler.
const std::string& reportedFaultPlace();

// Recovery from fatal errors, for callers that can carry on without what
// failed (reloading a presentation file while it plays, a fuzz harness that
// reads many inputs in one process). While a handler is
// set, fatalError prints and logs its line as always and then calls the
// handler with the same line, module and message instead of presenting the
// message, running the hooks and ending the process. The handler must not
// return (it throws to a caller that catches); if it does, the process ends
// as without one. Null removes the handler. Whatever the failing code had
// allocated before the error stays allocated.
using FatalRecovery = void (*)(int line, const char* file, const char* message);
void setFatalRecovery(FatalRecovery handler);

// Quiet trial work, done only for what it leaves in the driver (drawing every
// scene once while loading, so that no stage starts cold): while set,
// logMessage drops its messages and fatalError, when a recovery handler is
// set, calls it at once, without printing or logging. Main thread only.
void setQuietDiagnostics(bool quiet);

// Shows a fatal message to the user (a message box captioned "ERROR", or
// standard error in headless runs). The default presenter writes to standard
// error; the shell installs the box once it can show one.
using ErrorPresenter = void (*)(const char* message);
void setErrorPresenter(ErrorPresenter presenter);

// ---------------------------------------------------------------- GL errors

// Fetches one pending OpenGL error; when there is one, logs the caller's
// position and code, then the code's name. Returns the code, 0 for none.
int checkGlError(int line, const char* file);

// Logs the position line and the name of one GL error code (the logging half
// of checkGlError, used by it and by tests).
void logGlError(int line, const char* file, int code);

// ---------------------------------------------------------------- capture

// Main-thread work moved to a worker thread (decoding pictures ahead) leaves
// the log, the allocation table and the fatal-error path to the main thread
// through a capture. While a capture is installed on a thread: logMessage
// appends the formatted text to it; writeErrorText and noteFaultPlace append
// to it; the tracked allocator hands out plain heap blocks with the same
// layout, checks and log lines (captured) and no table entry; fatalError records its line, module
// and message and throws CapturedFatal to the code that installed the
// capture. The main thread replays the capture when it reaches the work, so
// the log and the errors come in the order of a single-threaded run.
class DiagCapture {
public:
    using Call = void (*)(const std::string& argument);

    // Main thread: logs every captured text and writes every captured error
    // text, in order, makes the captured calls and fault notes, then raises
    // the captured fatal error, if any (and does not return then).
    void replay() const;
    bool hasFatal() const { return fatal_; }

    // Records a call to make on the main thread, in order with the texts.
    void addCall(Call call, const std::string& argument);

private:
    friend void logMessage(const char*, ...);
    friend void writeErrorText(const char*, ...);
    friend void fatalError(int, const char*, const char*);
    friend void noteFaultPlace(const char*, int, long, const char*);
    friend void noteFaultText(const char*);
    enum class Kind { Log, ErrorText, Call, Place };
    struct Entry {
        Kind kind;
        std::string text;
        Call call;
    };
    std::vector<Entry> entries_;
    bool fatal_ = false;
    int fatalLine_ = 0;
    std::string fatalFile_;
    std::string fatalMessage_;
};

// What fatalError throws on a thread with a capture.
struct CapturedFatal {};

// Installs `capture` for the calling thread; null removes it.
void setThreadCapture(DiagCapture* capture);
// The calling thread's capture, or null (the main thread has none).
DiagCapture* threadCapture();

// printf-style text for standard error (libraries' own messages), captured
// on a thread with a capture.
void writeErrorText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Frees, on the main thread, a block the tracked allocator handed out under a
// capture; a damaged guard is logged as "TabOVERLOAD" as trackedFree does.
void releaseCapturedBlock(void* pointer, int line, const char* file);

// ---------------------------------------------------------------- allocator

constexpr int kMaxAllocs = 45000;

// Returns `size` zero-filled bytes followed by 4 zero bytes and 4 guard
// bytes of 0x66, recorded with the caller's line and file. A size below 1
// logs "malloc(0)" and returns null; an exhausted heap is the fatal
// "Out Of Memory !" (fatalOutOfMemory), a full table "DEBUG: __MAX_ALLOCS__
// error !" with "the tracked allocator's table of 45000 blocks is full" as
// its second line.
void* trackedAlloc(int size, int line, const char* file);

// Releases a block from trackedAlloc. Null and unknown pointers are only
// logged (an unknown pointer is left alone); a damaged guard is logged as
// "TabOVERLOAD" and the block is freed all the same.
void trackedFree(void* pointer, int line, const char* file);

// Logs every block still allocated, in table order.
void allocReport();

// Number of blocks currently recorded in the table.
int allocLiveCount();

// The most bytes the table's blocks may hold together: a block that would
// take them beyond it is the fatal "Out Of Memory !" before any memory is
// taken, as from a heap that has no more. A system that overcommits grants
// the C heap any block, and its out-of-memory killer ends the process without
// a word once the process uses more than the system has. No limit until one
// is set.
void setTrackedHeapLimit(std::size_t bytes);
std::size_t trackedHeapLimit();

// Bytes held by the blocks recorded in the table.
std::size_t trackedLiveBytes();

// A point in the sequence of allocations: allocReleaseSince(mark) frees every
// block allocated after allocMark() returned `mark` that is still live. For
// harnesses that give back what an input abandoned at a fatal error; no
// destructor runs, so the caller restores whatever pointed into those blocks.
// Returns the number of blocks freed.
using AllocMark = std::uint64_t;
AllocMark allocMark();
int allocReleaseSince(AllocMark mark);

// Program objects derive from Tracked so that `new (__LINE__, kModule) T(...)`
// and `delete` go through the tracked allocator. The global operators stay
// untouched: the libraries in the process allocate through them.
struct Tracked {
    static void* operator new(std::size_t size, int line, const char* file);
    static void* operator new[](std::size_t size, int line, const char* file);
    // Placement forms are not honoured: they log and allocate a fresh block.
    static void* operator new(std::size_t size, void* where);
    static void* operator new[](std::size_t size, void* where);
    static void operator delete(void* pointer);
    static void operator delete[](void* pointer);
    static void operator delete(void* pointer, int line, const char* file);
    static void operator delete[](void* pointer, int line, const char* file);
};

// Tracked array of `count` zero-filled plain records; null for a count below 1.
template <typename T>
T* trackedArray(int count, int line, const char* file) {
    if (count < 1) return static_cast<T*>(trackedAlloc(0, line, file));
    if (static_cast<long long>(count) * sizeof(T) > 0x7fffffffLL)
        fatalOutOfMemory(line, file);
    return static_cast<T*>(trackedAlloc(static_cast<int>(count * sizeof(T)), line, file));
}
