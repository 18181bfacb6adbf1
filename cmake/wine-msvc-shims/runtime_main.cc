// The entry of a program with main (see runtime.cc).
extern "C" {
void __cdecl wine_shim_run_initializers();
int __cdecl mainCRTStartup();
int __cdecl wine_shim_start() {
  wine_shim_run_initializers();
  return mainCRTStartup();
}
}
