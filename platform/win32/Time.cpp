/*
 * Gives a 32-bit millisecond count from the steady clock or from a value the host drives, and
 * formats the local date and time. The switch affects GetTickCount alone; Sleep,
 * GetSystemTickCount and the texts stay on real time.
 */
#include "Time.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {
std::atomic<bool> fixedClock{false};
std::atomic<DWORD> fixedTicks{0};
} // namespace

void UseFixedTickCount(DWORD start) {
    fixedTicks.store(start);
    fixedClock.store(true);
}
void AdvanceTickCount(DWORD milliseconds) {
    // Wraps like the real count: 0xFFFFFFF0 plus 32 gives 0x10.
    fixedTicks.fetch_add(milliseconds);
}
void UseSystemTickCount() {
    fixedClock.store(false);
}

DWORD GetTickCount() {
    if (fixedClock.load(std::memory_order_relaxed))
        return fixedTicks.load(std::memory_order_relaxed);
    return GetSystemTickCount();
}

DWORD GetSystemTickCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // Keeps the low 32 bits, so the count starts again at 0 about every 49.7 days.
    return static_cast<DWORD>(static_cast<unsigned long long>(ms));
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {
bool FormatNow(char* buffer, std::size_t size, const char* format) {
    if (!buffer || size == 0) return false;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return false;
    // strftime returns 0 when text and terminator do not fit, and the buffer's contents are then
    // unspecified. A date needs 11 bytes, a time 9.
    return std::strftime(buffer, size, format, &local) != 0;
}
} // namespace

bool FormatLocalDate(char* buffer, std::size_t size) {
    return FormatNow(buffer, size, "%Y-%m-%d");
}
bool FormatLocalTime(char* buffer, std::size_t size) {
    return FormatNow(buffer, size, "%H:%M:%S");
}
