// The entry of a program with wmain (see runtime.cc).
extern "C" {
void __cdecl wine_shim_run_initializers();
int __cdecl wmainCRTStartup();
int __cdecl wine_shim_wstart() {
  wine_shim_run_initializers();
  return wmainCRTStartup();
}
}
