// The steps that every edit of an existing FLIC file shares: the file is
// locked, copied beside itself and checked under the lock (pixel budget, page
// numbers); the copy is changed and renamed over the file only when all went
// well (see SafeEdit).
#pragma once

#include <cstdint>
#include <string>

#include "flic/FileSafety/SafeEdit.h"
#include "flic/ModuleBridge/ModuleLoader.h"

// Checks that `page` lies within 1 … pages of the file (+ `beyond`), so that
// the module never silently moves an edit to another page. The check runs
// on the locked copy: a page count read before the lock may be stale.
// Reports and returns false, with the exit status in `status`, when it does
// not.
bool CheckPage(const std::string& path, const FileInfo& info, int32_t page, int32_t beyond,
               int& status);

// Locks the file, makes its working copy and reads what the edit needs to
// know of it through FlicReader, so that the pixel budget holds for edits
// too. Reports and returns false, with the exit status in `status`, when the
// edit cannot go on.
bool BeginEdit(const FilterModule& module, const std::string& path, bool waitForLock,
               uint64_t pixelBudget, SafeEdit& edit, FileInfo& info, int& status);

// Renames the copy over the file once the module has reported `result`;
// returns the exit status.
int FinishEdit(SafeEdit& edit, const std::string& path, int32_t result);

// FinishEdit after a save of pages into the copy of the file `info`
// describes: the module writes FLC only, so a save into an FLI file is
// refused with a line that says so.
int FinishSave(SafeEdit& edit, const std::string& path, const FileInfo& info, int32_t result);

// Whether the file at `path` holds a postage stamp. One that cannot be read
// counts: the edit that writes a new page 1 gives it a sound one.
bool HoldsStamp(const FilterModule& module, const std::string& path);
