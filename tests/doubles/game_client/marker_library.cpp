// A library image that carries the engine build marker: it passes the readiness check, and
// starting it as a process fails.
extern "C" __declspec(dllexport) int valmorine_marker_library() { return 1; }
