/*
 * Passes the process instance and show mode to run_process and returns its result as the exit
 * code.
 */
#include <windows.h>

#include "app/entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) { return valmorine::run_process(instance, show); }
