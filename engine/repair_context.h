#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// The most pixels a decoder is asked to produce: 128 megapixels (2^27), more
// than any camera's JPEG holds. A damaged header that claims more is refused
// before the decoder allocates for it.
constexpr qint64 kMaxDecodePixels = qint64(1) << 27;

// What one file's repair may cost in all, whatever its bytes claim: the
// pixels decoded over every candidate, and the memory that a candidate's
// decode may take next to what the repair keeps meanwhile.
constexpr qint64 kFilePixelBudget = 4 * kMaxDecodePixels;
constexpr qint64 kFileMemoryBudget = qint64(1) << 30; // 1 GiB

// Limits and stop request for the repair of one file. The engine asks it
// before each candidate decode; a caller on another thread stops the repair
// by setting the flag it was given.
class RepairContext
{
public:
    RepairContext() = default;
    // `stopRequested` is asked between candidates; it must be safe to call
    // from the thread that repairs.
    explicit RepairContext(std::function<bool()> stopRequested) : stopRequested(std::move(stopRequested)) {}
    explicit RepairContext(const std::atomic<bool>* cancelFlag)
        : stopRequested([cancelFlag] { return cancelFlag != nullptr && cancelFlag->load(std::memory_order_relaxed); })
    {
    }
    RepairContext(std::function<bool()> stopRequested, qint64 pixelBudget, qint64 memoryBudget)
        : stopRequested(std::move(stopRequested)), pixelBudget(pixelBudget), memoryBudget(memoryBudget)
    {
    }

    bool cancelled() const { return stopRequested && stopRequested(); }

    // May a candidate of `pixels` pixels be decoded, whose decode needs about
    // `peakBytes` while the repair keeps `keptBytes`? Charges the pixels when
    // it may. False when the user cancelled or the budget would be passed;
    // the budget is then marked spent.
    bool mayDecode(qint64 pixels, qint64 peakBytes, qint64 keptBytes = 0)
    {
        if (cancelled())
            return false;
        if (pixels < 0 || pixels > pixelBudget - pixelsSpent || peakBytes > memoryBudget - keptBytes) {
            spent = true;
            return false;
        }
        pixelsSpent += pixels;
        return true;
    }

    // Pictures are turned upright by their recorded orientation unless the
    // user wants the pixels as stored.
    void setKeepOrientation(bool keep) { keepStoredOrientation = keep; }
    bool keepOrientation() const { return keepStoredOrientation; }

    bool budgetSpent() const { return spent; }
    qint64 pixelsDecoded() const { return pixelsSpent; }
    qint64 memoryLimit() const { return memoryBudget; }

private:
    std::function<bool()> stopRequested;
    qint64 pixelBudget = kFilePixelBudget;
    qint64 memoryBudget = kFileMemoryBudget;
    qint64 pixelsSpent = 0;
    bool spent = false;
    bool keepStoredOrientation = false;
};
