/*
 * Passes the picture argument to EditWithPictures, which refuses a second page here.
 */
#include "flic/Commands/Replace.h"

#include "flic/Commands/PicturePages.h"

int RunReplace(const FilterModule& module, const Invocation& invocation) {
    return EditWithPictures(module, invocation, kSaveOptionReplace, {invocation.arguments[2]});
}
