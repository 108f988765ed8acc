#pragma once

// A window program has no console of its own: the command-line options write
// to the console of the command prompt that started it, when there is one.
// Streams already redirected (to a file, a pipe) stay as they are.
void UseParentConsole();
