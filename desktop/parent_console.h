#pragma once
// What a window program needs to answer on the command line it was started
// from: one file per platform (parent_console_unix.cpp, parent_console_win.cpp).

// Makes standard output and standard error reach the console of the program
// that started this one (cmd, PowerShell) when they go nowhere: a Windows
// window program gets no console of its own, so `TolmirLogger --version`
// would print nothing. Output already sent to a file or a pipe stays there.
// Elsewhere the streams are the terminal's already: nothing to do.
void useParentConsole();
