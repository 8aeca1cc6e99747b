// The bash completion of flic, made from the command table and the option
// rows: `flic --bash-completion` prints it, and the build installs what it
// prints.
#pragma once

void PrintBashCompletion();
