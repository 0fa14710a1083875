// Hidden console input for getpass: the prompt goes to print, the typed
// bytes are read from the console without echo until Enter.
#pragma once

#include "py/obj.h"
#include "py/print.h"

// Writes prompt to print, reads a line without echo and returns it as a
// str. ctrl-C raises KeyboardInterrupt, ctrl-D on an empty entry EOFError.
kel_obj_t shared_module_getpass_getpass(const char *prompt, const kel_print_t *print);
