// Saving a page through the module: an 8-bit kernel bitmap describes the
// page, and the module pulls its rows, copied straight from the page,
// through the begin, get-row and end callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "flic/ModuleBridge/ModuleLoader.h"
#include "flic/Support/PaletteImage.h"

struct SaveParameters {
    uint32_t requestFlags = 0; // kSaveFlagAppend
    uint32_t optionFlags = 0;  // kSaveOptionReplace or kSaveOptionInsert
    int32_t page = 1;
    bool withStamp = false;    // the page is also the postage-stamp source
    // A ready postage stamp for page 1 (a stamp another file holds), used
    // in place of the page when given.
    BitmapRecord* stampSource = nullptr;
    bool bottomUp = false;     // store rows bottom-up (view perspective 4)
    // The page's frame delay, which a save that starts a new file records
    // as the file's speed.
    uint32_t frameDelayMs = 0;
    // A run of saves into one file passes one record here, so that each
    // append goes on from what the module remembers of the last save
    // (kSaveOptionRemember); null: the module keeps nothing.
    FilterData* remember = nullptr;
    // Threads lent to the module for encoding (kSaveOptionWorkers); null:
    // it encodes on the calling thread alone.
    KernWorkers* workers = nullptr;
    // The file is an FLI file (kSaveOptionFli): a new one is made one, of
    // 320 x 200 pixels, and an existing one must be one.
    bool fli = false;
};

// The record that a run of saves into one file hands to every save of the
// run, and the threads it lends to the module for encoding: `jobs` in all
// (0: one a processor; 1: none, the calling thread alone). The module's
// state in the record is released with it, and the threads stopped.
class RememberedSaves {
public:
    explicit RememberedSaves(const FilterModule& module, unsigned jobs = 1);
    ~RememberedSaves();
    RememberedSaves(const RememberedSaves&) = delete;
    RememberedSaves& operator=(const RememberedSaves&) = delete;
    FilterData* get() { return &data_; }
    KernWorkers* workers() { return workers_; }

private:
    const FilterModule& module_;
    FilterData data_{};
    KernWorkers* workers_ = nullptr;
};

// Saves `image` into `fileName`; returns the module's result, or the kernel's
// code when the host cannot build its bitmaps.
int32_t SavePage(const FilterModule& module, const std::string& fileName,
                 const PaletteImage& image, const SaveParameters& parameters);
