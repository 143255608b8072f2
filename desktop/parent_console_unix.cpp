/*
 * Leaves standard output and standard error exactly as they are.
 */
#include "parent_console.h"

void useParentConsole() {}
