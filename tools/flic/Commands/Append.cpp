/*
 * Passes option 0, meaning append, with the second argument as sole picture.
 */
#include "flic/Commands/Append.h"

#include "flic/Commands/PicturePages.h"

int RunAppend(const FilterModule& module, const Invocation& invocation) {
    return EditWithPictures(module, invocation, 0, {invocation.arguments[1]});
}
