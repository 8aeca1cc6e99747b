/*
 * Passes the picture argument to EditWithPictures, which does the whole insertion.
 */
#include "flic/Commands/Insert.h"

#include "flic/Commands/PicturePages.h"

int RunInsert(const FilterModule& module, const Invocation& invocation) {
    return EditWithPictures(module, invocation, kSaveOptionInsert, {invocation.arguments[2]});
}
