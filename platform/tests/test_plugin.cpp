// A tiny plug-in for the loader tests.
extern "C" int krvTestPluginAnswer(int x) { return x * 2 + 1; }
extern "C" const char* krvTestPluginName() { return "test plug-in"; }
